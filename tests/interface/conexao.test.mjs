// Connection settings: the password never comes back to the page, the test and the sync report what the ERP said.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciar, SIM_SENHA } from './fixture.mjs';

let ctx;
before(async () => { ctx = await iniciar(); });
after(async () => { if (ctx) await ctx.parar(); });

async function abrirConexao() {
  const p = await ctx.abrir('ajustes');
  await p.waitForSelector('[data-secao="conexao"] button[name=sincronizar]');
  return p;
}

const textoResultado = (p) => p.textContent('[data-secao="conexao"] .resultado-conexao');

test('senha nunca volta preenchida e teste de conexao passa', async () => {
  const p = await abrirConexao();
  assert.equal(await p.inputValue('input[name=rest_password]'), '');
  assert.equal(await p.inputValue('input[name=api_base_url]'), ctx.sim.url);
  assert.ok(!(await p.content()).includes(SIM_SENHA));
  await p.click('button[name=testar-conexao]');
  await p.waitForFunction(() => document.querySelector('.resultado-conexao .ok-texto'));
  assert.equal(await textoResultado(p), 'Conexao OK.');
  // The answer is the test's: the quiet save before it announces nothing.
  assert.deepEqual(await p.$$eval('.aviso', (as) => as.map((a) => a.textContent).filter((t) => t.includes('salva'))), []);
  // Saving with an empty password field kept the stored one: the test still logged in.
  assert.equal((await ctx.chamar('testar_conexao')).ok, true);
});

test('sincronizar mostra as contagens e a hora', async () => {
  const p = await abrirConexao();
  assert.equal(await p.textContent('[data-contagem="ultima_sync"]'), 'nunca');
  await p.click('button[name=sincronizar]');
  await p.waitForFunction(() => document.querySelector('.resultado-conexao .ok-texto, .resultado-conexao .erro-texto'));
  assert.equal(await textoResultado(p), 'Sincronizacao concluida.');
  const produtos = await p.textContent('[data-contagem="produtos"]');
  assert.ok(Number(produtos) > 250, produtos);
  assert.equal(await p.textContent('[data-contagem="unidades"]'), '2');
  assert.notEqual(await p.textContent('[data-contagem="ultima_sync"]'), 'nunca');
  assert.deepEqual(ctx.errosPagina, []);
});

test('sincronizacao lenta mostra o andamento e Parar a encerra mantendo o catalogo', async () => {
  // The largest text on the smallest window: the progress line and "Parar" must still fit.
  await ctx.chamar('save_config', { texto: 'muito_grande' });
  const p = await abrirConexao();
  const antes = await ctx.chamar('buscar_produtos', { termo: '' });
  const contagem = await p.textContent('[data-contagem="produtos"]');
  // The products answer trickles: one byte every 20 ms.
  await ctx.sim.falha({ tipo: 'gotejar', rota: 'produtos', segundos: 0.02 });
  await p.setViewportSize({ width: 760, height: 440 });
  await p.click('button[name=sincronizar]');
  await p.waitForFunction(() => /KB recebidos/.test(document.querySelector('.resultado-conexao')?.textContent || ''),
    null, { timeout: 15000 });
  assert.match(await textoResultado(p), /^Etapa 1 de 6 - Baixando produtos \(Tipo PA\)\.\.\. - \d+ KB recebidos$/);
  assert.equal(await p.isVisible('button[name=parar-sincronizacao]'), true);
  assert.equal(await p.isEnabled('button[name=sincronizar]'), false);
  if (process.env.ETIQUETA_CAPTURAS) await p.screenshot({ path: `${process.env.ETIQUETA_CAPTURAS}/sincronizacao-760x440.png` });

  const t0 = Date.now();
  await p.click('button[name=parar-sincronizacao]');
  await p.waitForFunction(() => document.querySelector('.resultado-conexao .erro-texto'));
  assert.ok(Date.now() - t0 < 1000, `Parar levou ${Date.now() - t0} ms`);
  assert.equal(await textoResultado(p), 'Sincronizacao interrompida; o catalogo anterior foi mantido.');
  assert.equal(await p.isVisible('button[name=parar-sincronizacao]'), false);
  assert.equal(await p.textContent('[data-contagem="produtos"]'), contagem);
  assert.deepEqual(await ctx.chamar('buscar_produtos', { termo: '' }), antes);
  assert.deepEqual(ctx.errosPagina, []);
  await ctx.chamar('save_config', { texto: 'normal' });
});

test('senha errada mostra a falha de login sem a senha', async () => {
  const p = await abrirConexao();
  await p.fill('input[name=rest_password]', 'Senha-Errada-123');
  await p.click('button[name=testar-conexao]');
  await p.waitForFunction(() => document.querySelector('.resultado-conexao .erro-texto'));
  const msg = await textoResultado(p);
  assert.equal(msg, 'Falha na conexao: O ERP recusou o usuario ou a senha (Configuracoes).');
  assert.ok(!msg.includes('Senha-Errada-123'));
  assert.equal(await p.inputValue('input[name=rest_password]'), '', 'the typed password is cleared after saving');
  await ctx.chamar('save_config', { rest_password: SIM_SENHA });
});

test('erp fora do ar: sincronizar falha com a mensagem do transporte', async () => {
  await ctx.sim.parar();
  try {
    const p = await abrirConexao();
    await p.click('button[name=sincronizar]');
    await p.waitForFunction(() => document.querySelector('.resultado-conexao .erro-texto'));
    assert.match(await textoResultado(p), /^Falha ao sincronizar: Sem conexao com o servidor REST\./);
    assert.equal(await p.isEnabled('button[name=sincronizar]'), true);
  } finally {
    await ctx.sim.iniciar();
  }
});
