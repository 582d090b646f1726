// The supervisor password in front of settings, reports and the destructive actions (deleting a record, reversing
// an entry, resending or discarding stuck ones): the password is checked by validar_senha_relatorios, which answers
// a short-lived unlock; the guarded operations receive it as `desbloqueio`. The unlock lives only in
// this page's memory, never in storage.
import { botao, campo, criar, escapeCancela } from './componentes.js';

let desbloqueio = '';

// The guarded call's argument with the current unlock.
export function comDesbloqueio(arg = {}) {
  return desbloqueio ? { ...arg, desbloqueio } : { ...arg };
}

// Keeps a fresh unlock that an answer carries (a password change issues a new one).
export function guardarDesbloqueio(res) {
  if (res && typeof res.desbloqueio === 'string' && res.desbloqueio) desbloqueio = res.desbloqueio;
}

// True when a guarded operation refused the call for want of a valid unlock.
export const pedeSenha = (res) => !!res && res.ok === false && res.campo === 'desbloqueio';

// Shows the password form inside `el` and resolves true once the password was accepted (the form is then removed).
// `cancelavel` adds "Cancelar" (also Escape), which removes the form and resolves false.
export function pedirSenha(el, ctx, { rotulo = 'Senha do supervisor', aviso = '', cancelavel = false } = {}) {
  return new Promise((liberar) => {
    let soltar = () => {};
    const fechar = (aceita) => { soltar(); form.remove(); liberar(aceita); };
    const form = criar('form', { class: 'rel-senha senha-supervisor', autocomplete: 'off' },
      aviso ? criar('p', { class: 'dica' }, aviso) : null,
      campo({ rotulo, nome: 'senha', tipo: 'password' }),
      criar('div', { class: 'acoes' },
        criar('button', { type: 'submit', class: 'botao primario', name: 'entrar' }, 'Entrar'),
        cancelavel ? botao('Cancelar', () => fechar(false), { nome: 'cancelar-senha' }) : null));
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const entrar = form.querySelector('button[name=entrar]');
      entrar.disabled = true;
      const r = await ctx.chamar('validar_senha_relatorios', { senha: form.querySelector('input[name=senha]').value });
      entrar.disabled = false;
      if (!r.ok) return ctx.marcarCampo(r, form);
      guardarDesbloqueio(r);
      fechar(true);
    });
    if (cancelavel) soltar = escapeCancela(() => fechar(false));
    el.prepend(form);
    form.querySelector('input[name=senha]').focus();
  });
}

// Calls a guarded operation; when it asks for the supervisor (no unlock yet, or an expired one), asks the password
// in `area` and calls once more. Cancelling the password answers the refusal itself.
export async function chamarProtegido(ctx, area, nome, arg = {}) {
  let res = await ctx.chamar(nome, comDesbloqueio(arg));
  if (pedeSenha(res)) {
    if (!(await pedirSenha(area, ctx, { aviso: res.erro, cancelavel: true }))) return res;
    res = await ctx.chamar(nome, comDesbloqueio(arg));
  }
  guardarDesbloqueio(res);
  return res;
}
