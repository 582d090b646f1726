// The interface shell: the menu follows get_contexto().abas, a saved setting survives a reload, refusals point at
// their field, and native notices arrive through the event stream.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciar } from './fixture.mjs';

let ctx;
before(async () => { ctx = await iniciar({ simulador: false, config: { aba_historico: false } }); });
after(async () => { if (ctx) await ctx.parar(); });

test('menu segue as abas do contexto', async () => {
  const p = await ctx.abrir();
  const telas = await p.$$eval('.menu-item', (bs) => bs.map((b) => b.dataset.tela));
  assert.ok(telas.includes('etiqueta'));
  assert.ok(!telas.includes('historico'), 'aba desligada nao aparece');
  assert.ok(telas.includes('ajustes') && telas.includes('suporte'));
  assert.deepEqual(ctx.errosPagina, []);
});

test('configuracao salva aparece depois de recarregar', async () => {
  const p = await ctx.abrir('ajustes');
  await p.fill('input[name=operador_nome]', 'Maria da Embalagem');
  await p.click('button[name=salvar-geral]');
  await p.waitForFunction(() => [...document.querySelectorAll('.aviso')].some((a) => a.textContent.includes('salva')));
  assert.equal(ctx.config().operador_nome, 'Maria da Embalagem');
  await p.reload();
  await p.click('.menu-item[data-tela="ajustes"]');
  await p.waitForSelector('input[name=operador_nome]');
  assert.equal(await p.inputValue('input[name=operador_nome]'), 'Maria da Embalagem');
});

test('recusa aponta o campo', async () => {
  const p = await ctx.abrir('ajustes');
  await p.fill('input[name=estacao_id]', 'ABC');
  await p.click('button[name=salvar-geral]');
  await p.waitForSelector('.campo-erro');
  const msg = await p.textContent('.msg-campo');
  assert.match(msg, /exatamente 2 caracteres/);
  assert.equal(await p.evaluate(() => document.activeElement.name), 'estacao_id');
});

test('texto grande vale para a tela toda', async () => {
  await ctx.chamar('save_config', { texto: 'grande' });
  const p = await ctx.abrir();
  assert.equal(await p.evaluate(() => document.documentElement.dataset.texto), 'grande');
});

test('tela de suporte mostra o diagnostico', async () => {
  const p = await ctx.abrir('suporte');
  await p.waitForSelector('.autoteste');
  assert.match(await p.textContent('.autoteste'), /Teste do ERP/);
});
