// Settings section: the label stock size (millimetres) and the error-correction level of the label's QR code.
import { botao, campo, criar, lerFormulario, numeroBr, selecao } from '../../componentes.js';
import { salvar } from '../ajustes.js';

const NIVEIS_QR = [
  { valor: 'L', texto: 'L - baixa (QR menor)' }, { valor: 'M', texto: 'M - media (padrao)' },
  { valor: 'Q', texto: 'Q - alta' }, { valor: 'H', texto: 'H - maxima' },
];
// Sizes a thermal label printer can take; outside this the value is surely a typing error.
const MM_MIN = 10;
const MM_MAX = 300;

const mmBr = (v) => numeroBr(v, 2, { agrupar: false });

// Millimetres typed the Brazilian way ("100" or "101,5"); null when not a size in range.
export function lerMm(texto) {
  const t = String(texto ?? '').trim();
  if (!/^\d+([.,]\d+)?$/.test(t)) return null;
  const n = Number(t.replace(',', '.'));
  return n >= MM_MIN && n <= MM_MAX ? n : null;
}

export default {
  titulo: 'Etiqueta (tamanho e QR)',
  async montar(el, ctx, cfg) {
    const form = criar('div', { class: 'grade' },
      campo({ rotulo: 'Largura (mm)', nome: 'label_w_mm', valor: mmBr(cfg.label_w_mm), numerico: true }),
      campo({ rotulo: 'Altura (mm)', nome: 'label_h_mm', valor: mmBr(cfg.label_h_mm), numerico: true }),
      selecao({ rotulo: 'Correcao de erro do QR', nome: 'qr_ecc', opcoes: NIVEIS_QR, valor: cfg.qr_ecc || 'M' }));
    el.append(criar('p', { class: 'dica' }, 'Padrao: 100 x 40 mm, QR nivel M.'), form,
      criar('div', { class: 'acoes' }, botao('Salvar etiqueta', () => {
        const d = lerFormulario(form);
        // The sizes are stored as numbers: a text value would be ignored by the label renderer.
        for (const [nome, rotulo] of [['label_w_mm', 'Largura'], ['label_h_mm', 'Altura']]) {
          const mm = lerMm(d[nome]);
          if (mm === null) {
            ctx.marcarCampo({ ok: false, campo: nome, erro: `${rotulo}: use milimetros entre ${MM_MIN} e ${MM_MAX} (ex.: 100 ou 101,5).` }, el);
            return null;
          }
          d[nome] = mm;
        }
        return salvar(ctx, el, d);
      }, { primario: true, nome: 'salvar-rotulo' })));
  },
};
