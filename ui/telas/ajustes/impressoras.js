// Settings section: the label printer (a spooler queue) and how labels reach it (auto, ZPL or image).
import { botao, criar, lerFormulario, selecao } from '../../componentes.js';
import { salvar } from '../ajustes.js';
import { linhaEstadoImpressora } from '../resultado_impressao.js';

const MODOS = [
  { valor: 'auto', texto: 'Automatico (ZPL para Zebra, imagem para as demais)' },
  { valor: 'raw', texto: 'ZPL direto (Zebra)' },
  { valor: 'image', texto: 'Imagem pelo driver' },
];
// How the label image travels inside the ZPL: uncompressed until the farm has tried its printer model.
const FORMAS_ZPL = [
  { valor: 'hex', texto: 'Sem compressao (toda impressora ZPL aceita)' },
  { valor: 'z64', texto: 'Comprimida Z64 (cerca de 10 vezes menos dados; teste antes)' },
];

export default {
  titulo: 'Impressora de etiquetas',
  async montar(el, ctx, cfg) {
    const lista = await ctx.chamar('list_impressoras');
    const nomes = lista.ok && Array.isArray(lista.nomes) ? lista.nomes : [];
    const padrao = lista.ok ? lista.padrao : '';
    const opcoes = [{ valor: '', texto: '(nenhuma)' },
      ...nomes.map((n) => ({ valor: n, texto: n === padrao ? `${n} (padrao)` : n }))];
    if (cfg.printer_name && !nomes.includes(cfg.printer_name)) {
      opcoes.push({ valor: cfg.printer_name, texto: `${cfg.printer_name} (nao encontrada)` });
    }
    const resultado = criar('div', { class: 'resultado-impressora', 'aria-live': 'polite' });
    if (!lista.ok) resultado.appendChild(criar('span', { class: 'erro-texto' }, lista.erro || 'Falha ao listar impressoras.'));

    el.append(
      criar('div', { class: 'grade' },
        criar('div', { dataset: { campo: 'impressora' } },
          selecao({ rotulo: 'Impressora de etiquetas', nome: 'printer_name', opcoes, valor: cfg.printer_name || '' })),
        selecao({ rotulo: 'Modo de impressao', nome: 'print_mode', opcoes: MODOS, valor: cfg.print_mode || 'auto' }),
        selecao({ rotulo: 'Imagem da etiqueta no ZPL', nome: 'zpl_grafico', opcoes: FORMAS_ZPL, valor: cfg.zpl_grafico || 'hex' })),
      criar('div', { class: 'acoes' },
        botao('Salvar impressora', () => salvar(ctx, el, lerFormulario(el)), { primario: true, nome: 'salvar-impressora' }),
        botao('Verificar', async () => {
          resultado.replaceChildren('Verificando...');
          const res = await ctx.chamar('testar_impressao');
          resultado.replaceChildren(criar('span', { class: res.ok ? 'ok-texto' : 'erro-texto' },
            res.ok ? res.msg : (res.erro || 'Falha.')));
          // What the spooler says about the queue: a stopped or rejecting queue in red with the next step.
          if (res.ok && res.estado && res.estado.situacao !== 'desconhecida') resultado.appendChild(linhaEstadoImpressora({ ok: true, ...res.estado }));
        }, { nome: 'testar-impressora' })),
      resultado);
  },
};
