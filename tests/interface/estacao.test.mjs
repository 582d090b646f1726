// A station whose code is still derived from the host name: the supervisor is asked for one at start (Escape puts
// it off for the session), the label screen warns meanwhile, and the code saved behind the password ends both.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { iniciar } from './fixture.mjs';

const SENHA = 'chefe-1234';
let ctx;
before(async () => {
  ctx = await iniciar({ simulador: false, config: { unidade_fixa: '01', estacao_id: '' } });
  assert.equal((await ctx.chamar('save_config', { senha_relatorios_nova: SENHA })).ok, true);
  // Labels this station printed before, with the code it had then.
  execFileSync('sqlite3', [join(ctx.pastaApp, 'cache.db'), `
    INSERT INTO etiquetas_impressas (impresso_em, serial, estacao) VALUES
      ('2026-01-05T08:00:00', 'K71AIOW00', 'K7'), ('2026-01-05T08:00:01', 'K71AIOW01', 'K7');`]);
});
after(async () => { if (ctx) await ctx.parar(); });

test('na primeira partida o supervisor define o codigo da estacao; enquanto derivado, a etiqueta avisa', async () => {
  const derivado = (await ctx.chamar('get_contexto')).estacao;
  assert.equal(derivado.derivada, true);
  assert.deepEqual(derivado.vistos, ['K7']);

  const p = await ctx.abrir();  // the first screen, Etiqueta, without a tap that would take the focus
  await p.waitForSelector('#tela[data-tela="etiqueta"] .corpo-tela');
  await p.waitForSelector('.pergunta-estacao input[name=estacao_id]');
  assert.match(await p.textContent('.pergunta-estacao'), new RegExp(`nome da maquina \\(${derivado.codigo}\\)`));
  assert.match(await p.textContent('.pergunta-estacao .estacao-vistos'), /Codigos ja usados nas etiquetas desta estacao: K7\./);
  assert.equal(await p.inputValue('.pergunta-estacao input[name=estacao_id]'), 'K7', 'o unico codigo ja usado vem sugerido');
  assert.equal(await p.evaluate(() => document.activeElement.name), 'estacao_id');
  assert.match(await p.textContent('.aviso-estacao'), /derivado do nome da maquina/);
  await p.keyboard.press('Escape');
  await p.waitForSelector('.pergunta-estacao', { state: 'detached' });
  await p.reload();
  await p.waitForSelector('#tela[data-tela="etiqueta"] .corpo-tela');
  assert.equal(await p.$('.pergunta-estacao'), null, 'adiada nesta sessao');

  // A new session asks again; the code is saved behind the supervisor password.
  await p.evaluate(() => sessionStorage.removeItem('etiqueta.estacao-adiada'));
  await p.reload();
  await p.waitForSelector('.pergunta-estacao input[name=estacao_id]');
  await p.fill('.pergunta-estacao input[name=estacao_id]', 'abc');
  await p.click('button[name=salvar-estacao]');
  await p.waitForSelector('.pergunta-estacao input[name=senha]');
  await p.fill('.pergunta-estacao input[name=senha]', SENHA);
  await p.click('.pergunta-estacao button[name=entrar]');
  await p.waitForSelector('.pergunta-estacao input[name=estacao_id].campo-erro');
  assert.match(await p.textContent('.pergunta-estacao .msg-campo'), /exatamente 2 caracteres/);
  await p.fill('.pergunta-estacao input[name=estacao_id]', 'g1');
  await p.click('button[name=salvar-estacao]');
  await p.waitForSelector('.pergunta-estacao', { state: 'detached' });
  assert.equal(ctx.config().estacao_id, 'G1');
  await p.waitForSelector('.aviso-estacao', { state: 'detached' });  // the screen drawn again, without the warning
  assert.deepEqual((await ctx.chamar('get_contexto')).estacao, { codigo: 'G1', derivada: false });
  assert.deepEqual(ctx.errosPagina, []);
});
