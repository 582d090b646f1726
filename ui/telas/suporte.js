// Support screen: the program's version, catalogue and queue counts, the ERP self-test and the diagnostics log
// (newest record first, without the request traces) with a button that copies it for the help desk.
import { botao, criar, dataHoraBr, tabela } from '../componentes.js';

// A log record starts with its time and level; the lines after it without that start (a failure's details) belong
// to it.
const INICIO_REGISTRO = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| (\w+)\s*\|/;

// The log lines as records, newest first, leaving out DEBUG records (the ERP client's request traces).
export function registrosDoLog(linhas) {
  const registros = [];
  for (const bruta of linhas || []) {
    const linha = String(bruta).replace(/\r?\n$/, '');
    const m = INICIO_REGISTRO.exec(linha);
    if (m || !registros.length) registros.push({ nivel: m ? m[1] : '', linhas: [linha] });
    else registros[registros.length - 1].linhas.push(linha);
  }
  return registros.filter((r) => r.nivel !== 'DEBUG').reverse().map((r) => r.linhas.join('\n'));
}

// Copies `texto`: the clipboard API where the page may use it, else a selection and the copy command.
async function copiar(texto) {
  try {
    await navigator.clipboard.writeText(texto);
    return true;
  } catch {
    const area = criar('textarea', { class: 'copia-oculta', readonly: true });
    area.value = texto;
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try { ok = document.execCommand('copy'); } catch { ok = false; }
    area.remove();
    return ok;
  }
}

export default {
  titulo: 'Suporte',
  async montar(el, ctx) {
    const area = criar('div', { class: 'diagnostico' }, criar('p', {}, 'Verificando...'));
    el.append(area, criar('div', { class: 'acoes' }, botao('Verificar de novo', () => carregar(area, ctx), { primario: true, nome: 'verificar' })));
    await carregar(area, ctx);
  },
};

async function carregar(area, ctx) {
  const res = await ctx.chamar('diagnostico');
  area.replaceChildren();
  if (!res.ok) { area.appendChild(criar('p', { class: 'erro-texto' }, res.erro || 'Falha.')); return; }
  area.appendChild(criar('p', { class: 'versao' }, 'Versao do programa: ', criar('strong', {}, String(res.versao || '?'))));
  const a = res.autoteste || {};
  area.appendChild(criar('p', { class: a.ok ? 'ok-texto autoteste' : 'erro-texto autoteste' },
    'Teste do ERP: ' + (a.msg || (a.ok ? 'OK' : 'falhou'))));
  // The transport's own text is for the help desk: folded away behind "Detalhes".
  if (a.detalhe) {
    area.appendChild(criar('details', { class: 'detalhes-erp' }, criar('summary', {}, 'Detalhes'),
      criar('pre', { class: 'log' }, String(a.detalhe))));
  }
  const c = res.counts || {};
  const f = res.fila || {};
  area.appendChild(tabela([{ titulo: 'Item', chave: 'k' }, { titulo: 'Valor', chave: 'v', numero: true }], [
    { k: 'Produtos', v: c.produtos }, { k: 'Unidades', v: c.unidades }, { k: 'Estufas', v: c.estufas },
    { k: 'Armazens', v: c.armazens }, { k: 'Preparadores', v: c.preparadores }, { k: 'Ultima sincronizacao', v: dataHoraBr(c.ultima_sync) },
    { k: 'Fila total', v: f.fila }, { k: 'Estoque na fila', v: f.estoque }, { k: 'Apontamentos na fila', v: f.apont },
    { k: 'Recusados pelo ERP', v: f.recusados }, { k: 'Travados', v: f.travados },
  ]));
  const texto = registrosDoLog(res.log).join('\n');
  const situacaoCopia = criar('span', { class: 'copia-situacao', 'aria-live': 'polite' });
  const copiarBotao = botao('Copiar log', async () => {
    situacaoCopia.textContent = (await copiar(texto)) ? 'Log copiado.' : 'Nao foi possivel copiar: selecione o texto abaixo.';
  }, { nome: 'copiar-log' });
  area.append(
    criar('h2', {}, 'Log de diagnostico (mais recente primeiro)'),
    criar('div', { class: 'acoes' }, copiarBotao, situacaoCopia),
    criar('pre', { class: 'log log-diagnostico' }, texto || 'Nenhuma linha no log.'));
}
