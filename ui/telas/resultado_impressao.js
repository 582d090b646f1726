// What the printer did, shown in place: the printer's state before a job, and a job followed from "na fila" to
// "enviado" (the spooler's job number) or "recusado" (the reason and the next step), with its progress.
import { criar } from '../componentes.js';

const INTERVALO_MS = 300;
const CLASSES = { pronta: 'ok-texto', imprimindo: 'ok-texto', desconhecida: 'indisponivel' };

// The printer's state line: green when it can print, red with the next step when it cannot.
export function linhaEstadoImpressora(res) {
  if (!res || !res.ok) {
    return criar('p', { class: 'estado-impressora erro-texto', dataset: { situacao: 'erro' } },
      (res && res.erro) || 'Estado da impressora indisponivel.');
  }
  const classe = res.pode_imprimir ? (CLASSES[res.situacao] || 'ok-texto') : 'erro-texto';
  return criar('p', { class: `estado-impressora ${classe}`, dataset: { situacao: res.situacao } }, res.texto);
}

// Reads the configured printer's state into `area` (replacing what was there).
export async function mostrarEstadoImpressora(ctx, area) {
  const res = await ctx.chamar('estado_impressora');
  area.replaceChildren(linhaEstadoImpressora(res));
  return res;
}

// Follows the job `res.trabalho` answered by a print call, drawing it in `area`: the message, a progress bar while
// the labels go to the spooler, the serials summarised, and the final result. Resolves with the last state.
export async function acompanharTrabalho(ctx, area, res) {
  const texto = criar('p', { class: 'resultado-impressao ok-texto', role: 'status' }, res.msg || 'Imprimindo...');
  const barra = criar('progress', { class: 'progresso-impressao', max: String(res.impressas || 1), value: '0' });
  const seriais = criar('p', { class: 'seriais' }, `Seriais: ${res.seriais_resumo || (res.seriais || []).join(', ')}`);
  area.replaceChildren(texto, barra, seriais);
  area.setAttribute('aria-busy', 'true');
  area.dataset.fase = 'na_fila';
  let estado = null;
  try {
    while (res.trabalho) {
      const r = await ctx.chamar('estado_impressao', { trabalho: res.trabalho });
      if (!r.ok) { estado = r; texto.textContent = r.erro; texto.className = 'resultado-impressao erro-texto'; break; }
      estado = r;
      area.dataset.fase = r.fase;
      barra.max = r.total || 1;
      barra.value = r.enviadas || 0;
      texto.textContent = r.msg;
      if (r.fase === 'enviado' || r.fase === 'recusado') {
        texto.className = 'resultado-impressao ' + (r.fase === 'enviado' ? 'ok-texto' : 'erro-texto');
        break;
      }
      await new Promise((resolve) => setTimeout(resolve, INTERVALO_MS));
    }
  } finally {
    area.removeAttribute('aria-busy');
    barra.remove();
  }
  return estado;
}
