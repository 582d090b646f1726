// Settings screen: behind the supervisor password when one is set; one section per concern, each saving its own
// keys through save_config with the supervisor's unlock.
import { criar } from '../componentes.js';
import { chamarProtegido, pedirSenha } from '../supervisor.js';

const SECOES = ['geral', 'conexao', 'impressoras', 'rotulo', 'a4'];

export default {
  titulo: 'Configuracoes',
  async montar(el, ctx) {
    const res = await ctx.chamar('get_config');
    if (!res.ok) { ctx.marcarCampo(res, el); return; }
    if (res.cfg.relatorios_senha) await pedirSenha(el, ctx);
    for (const nome of SECOES) {
      const caixa = criar('section', { class: 'secao', dataset: { secao: nome } });
      el.appendChild(caixa);
      try {
        const mod = await import('./ajustes/' + nome + '.js');
        caixa.appendChild(criar('h2', {}, mod.default.titulo));
        await mod.default.montar(caixa, ctx, res.cfg);
      } catch (e) {
        console.warn('secao indisponivel:', e);
        caixa.appendChild(criar('p', { class: 'indisponivel' }, 'Secao indisponivel nesta versao.'));
      }
    }
  },
};

// Saves `parcial` and reports the outcome inside `secao`; resolves with the result object. `avisar: false` leaves
// the success notice to the caller, whose own action (a test) is what the operator asked for. An expired unlock
// asks the password again inside `secao` and saves then.
export async function salvar(ctx, secao, parcial, { avisar = true } = {}) {
  // The section's name goes along: the program saves only the keys that belong to it.
  const nome = secao.closest('[data-secao]')?.dataset.secao;
  const res = await chamarProtegido(ctx, secao, 'save_config', nome ? { ...parcial, secao: nome } : parcial);
  ctx.marcarCampo(res, secao);
  if (res.ok) {
    if (avisar) ctx.toast('Configuracao salva.');
    await ctx.recarregarContexto();
  }
  return res;
}
