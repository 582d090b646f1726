// While the A4 printer is being contacted (the settings test or a report printed over IPP): what is happening, the
// seconds waited so far, and a button that stops the call (`cancelar_a4`); the call then answers what became of it.
import { botao, criar } from '../componentes.js';

// Shows the waiting line inside `onde`; `parar()` removes it when the call has answered.
export function esperarImpressora(ctx, onde, texto = 'Contatando a impressora') {
  const inicio = Date.now();
  const linha = criar('span', { class: 'espera-texto', 'aria-live': 'polite' }, `${texto}...`);
  const cancelar = botao('Cancelar', async () => {
    cancelar.disabled = true;
    linha.textContent = 'Cancelando...';
    await ctx.chamar('cancelar_a4');
  }, { nome: 'cancelar-impressora' });
  const caixa = criar('div', { class: 'acoes espera-impressora' }, linha, cancelar);
  onde.replaceChildren(caixa);
  const relogio = setInterval(() => {
    if (cancelar.disabled) return;
    linha.textContent = `${texto}... ${Math.round((Date.now() - inicio) / 1000)} s`;
  }, 1000);
  return {
    parar() {
      clearInterval(relogio);
      caixa.remove();
    },
  };
}
