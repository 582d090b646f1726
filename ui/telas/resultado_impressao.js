// What the printer did, shown in place: the printer's state before and after a job, and a job followed from the
// instant it is asked ("Preparando N etiquetas...") through the labels sent and printed to its end (printed, failed
// with the reason, stopped by the operator with the serials that did not come out), with a "Parar" button.
import { botao, criar } from '../componentes.js';

const INTERVALO_MS = 300;
const CLASSES = { pronta: 'ok-texto', imprimindo: 'ok-texto', desconhecida: 'indisponivel' };
const FINAIS = new Set(['impresso', 'falhou', 'parado', 'recusado', 'interrompido']);
const CAIU = 'O aplicativo parou durante a impressao. Abra-o de novo: a tela de etiqueta mostra as etiquetas que faltaram.';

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

// A fresh key for a job the page asks for: the page follows (and can stop) the job before the call answers.
export function novaChaveTrabalho() {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  return [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
}

// Shows at once that a job of `total` labels is being prepared; the area is busy until acompanharTrabalho ends.
export function mostrarPreparando(area, total) {
  area.replaceChildren(criar('p', { class: 'resultado-impressao ok-texto', role: 'status' },
    `Preparando ${total} etiqueta(s)...`));
  area.setAttribute('aria-busy', 'true');
  area.dataset.fase = 'preparando';
}

const esperar = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Follows the job `chave` in `area`: the message, a progress bar of the labels printed, the serials summarised, a
// "Parar" button (and Escape inside the area) while it runs, and the final result. `resposta` is the print call's
// answer or a promise of it: a refusal ends the following at once. Resolves with {estado, resposta}: the last state
// read (null when the job never started) and the call's answer.
export async function acompanharTrabalho(ctx, area, chave, resposta, { total = 1 } = {}) {
  const texto = criar('p', { class: 'resultado-impressao ok-texto', role: 'status' }, `Preparando ${total} etiqueta(s)...`);
  const barra = criar('progress', { class: 'progresso-impressao', max: String(total || 1), value: '0' });
  const seriais = criar('p', { class: 'seriais' });
  let pedidoParada = false;
  const parar = async () => {
    if (pedidoParada) return;
    pedidoParada = true;
    botaoParar.disabled = true;
    botaoParar.textContent = 'Parando...';
    const r = await ctx.chamar('parar_impressao', { trabalho: chave });
    if (!r.ok) botaoParar.remove();
  };
  const botaoParar = botao('Parar', parar, { nome: 'parar' });
  const aoTecla = (ev) => { if (ev.key === 'Escape') { ev.preventDefault(); parar(); } };
  area.replaceChildren(texto, barra, botaoParar, seriais);
  area.setAttribute('aria-busy', 'true');
  area.tabIndex = -1;
  area.dataset.fase = 'preparando';
  area.addEventListener('keydown', aoTecla);

  let res = null;
  Promise.resolve(resposta).then((r) => { res = r; });
  let estado = null;
  try {
    for (;;) {
      // The program keeps the page's key unless it was in use; its answer names the key it took.
      if (res && res.ok && res.trabalho) chave = res.trabalho;
      const r = await ctx.chamar('estado_impressao', { trabalho: chave });
      if (r.ok) {
        estado = r;
        area.dataset.fase = r.fase;
        barra.max = r.total || 1;
        barra.value = r.impressas || 0;
        texto.textContent = r.msg;
        if (r.seriais) seriais.textContent = `Seriais: ${r.seriais}`;
        if (r.fim || FINAIS.has(r.fase)) {
          texto.className = 'resultado-impressao ' + (r.fase === 'impresso' ? 'ok-texto' : 'erro-texto');
          break;
        }
      } else if (r.semResposta) {
        texto.textContent = CAIU;
        texto.className = 'resultado-impressao erro-texto';
        area.dataset.fase = 'sem_resposta';
        break;
      } else if (res && !res.ok) {
        area.replaceChildren();
        break;  // refused before it started: the caller shows why
      }
      await esperar(INTERVALO_MS);
    }
    res = await resposta;
    if (res && res.ok && res.seriais_resumo && !seriais.textContent) seriais.textContent = `Seriais: ${res.seriais_resumo}`;
  } finally {
    area.removeAttribute('aria-busy');
    area.removeEventListener('keydown', aoTecla);
    barra.remove();
    botaoParar.remove();
  }
  return { estado, resposta: res };
}
