// The station code question: while the code that goes into every label serial is derived from the host name, the
// supervisor is asked for one at start, with the codes this station has already printed with. "Agora nao" (or
// Escape) leaves it for this session.
import { botao, campo, criar, escapeCancela } from './componentes.js';
import { chamarProtegido } from './supervisor.js';

const ADIADA = 'etiqueta.estacao-adiada';

// Shows the question before `antesDe` when the context says the code is derived; resolves when it is answered or
// put off. `ctx` carries chamar, marcarCampo, toast and recarregarContexto.
export function perguntarEstacao(contexto, antesDe, ctx) {
  const e = (contexto && contexto.estacao) || {};
  if (!e.derivada || sessionStorage.getItem(ADIADA)) return Promise.resolve(false);
  const vistos = Array.isArray(e.vistos) ? e.vistos.map(String) : [];
  return new Promise((resolve) => {
    let soltar = () => {};
    const painel = criar('section', { class: 'pergunta-estacao', role: 'dialog', 'aria-labelledby': 'titulo-estacao' });
    const fechar = (salvo) => { soltar(); painel.remove(); resolve(salvo); };
    const adiar = () => { sessionStorage.setItem(ADIADA, '1'); fechar(false); };
    const form = criar('form', { class: 'grade', autocomplete: 'off' },
      campo({ rotulo: 'Codigo da estacao (2 letras/numeros)', nome: 'estacao_id', valor: vistos.length === 1 ? vistos[0] : '',
        placeholder: 'Ex.: G1' }));
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const codigo = form.querySelector('input[name=estacao_id]').value;
      const r = await chamarProtegido(ctx, painel, 'save_config', { secao: 'geral', estacao_id: codigo });
      if (!r.ok) { ctx.marcarCampo(r, painel); return; }
      ctx.toast(`Codigo da estacao salvo: ${codigo.trim().toUpperCase()}.`, 'info');
      await ctx.recarregarContexto();
      fechar(true);
    });
    painel.append(...[
      criar('h2', { id: 'titulo-estacao' }, 'Codigo desta estacao'),
      criar('p', {}, `Cada estacao precisa de um codigo proprio, que vai no serial de toda etiqueta. Agora o codigo vem `
        + `do nome da maquina (${e.codigo || '?'}) e pode ser igual ao de outra estacao: o coletor da esteira descarta `
        + 'a caixa repetida.'),
      vistos.length
        ? criar('p', { class: 'estacao-vistos' }, `Codigos ja usados nas etiquetas desta estacao: ${vistos.join(', ')}.`)
        : null,
      form,
      criar('div', { class: 'acoes' },
        botao('Salvar codigo', () => form.requestSubmit(), { primario: true, nome: 'salvar-estacao' }),
        botao('Agora nao', adiar, { nome: 'adiar-estacao' })),
    ].filter(Boolean));
    soltar = escapeCancela(adiar);
    antesDe.before(painel);
    form.querySelector('input[name=estacao_id]').focus();
  });
}
