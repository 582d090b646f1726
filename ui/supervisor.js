// The supervisor password in front of settings and reports: the password is checked by validar_senha_relatorios,
// which answers a short-lived unlock; the guarded operations receive it as `desbloqueio`. The unlock lives only in
// this page's memory, never in storage.
import { campo, criar } from './componentes.js';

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

// Shows the password form inside `el` and resolves once the password was accepted (the form is then removed).
export function pedirSenha(el, ctx, { rotulo = 'Senha do supervisor', aviso = '' } = {}) {
  return new Promise((liberar) => {
    const form = criar('form', { class: 'rel-senha senha-supervisor', autocomplete: 'off' },
      aviso ? criar('p', { class: 'dica' }, aviso) : null,
      campo({ rotulo, nome: 'senha', tipo: 'password' }),
      criar('div', { class: 'acoes' }, criar('button', { type: 'submit', class: 'botao primario', name: 'entrar' }, 'Entrar')));
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const entrar = form.querySelector('button[name=entrar]');
      entrar.disabled = true;
      const r = await ctx.chamar('validar_senha_relatorios', { senha: form.querySelector('input[name=senha]').value });
      entrar.disabled = false;
      if (!r.ok) return ctx.marcarCampo(r, form);
      guardarDesbloqueio(r);
      form.remove();
      liberar();
    });
    el.prepend(form);
    form.querySelector('input[name=senha]').focus();
  });
}

// Calls a guarded operation; when the unlock has expired, asks the password again in `area` and retries once.
export async function chamarProtegido(ctx, area, nome, arg = {}) {
  let res = await ctx.chamar(nome, comDesbloqueio(arg));
  if (pedeSenha(res)) {
    await pedirSenha(area, ctx, { aviso: res.erro });
    res = await ctx.chamar(nome, comDesbloqueio(arg));
  }
  guardarDesbloqueio(res);
  return res;
}
