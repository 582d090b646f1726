// Update banner: version and release notes shown as text, "Atualizar agora" without a ready update keeps the
// program, and with one starts the installer and ends the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { iniciar } from './fixture.mjs';

let ctx;
before(async () => { ctx = await iniciar({ simulador: false }); });
after(async () => { if (ctx) await ctx.parar(); });

const anunciar = (p, info) => p.evaluate((i) => window.atualizacaoPronta(i), info);

test('banner mostra a versao e as novidades como texto', async () => {
  const p = await ctx.abrir();
  await anunciar(p, { versao: '9.1.0', novidades: ['Tela de estoque mais rapida', '<img src=x onerror="window.__x=1">'] });
  await p.waitForSelector('#banner-atualizacao:not([hidden]) button[name=aplicar-atualizacao]');
  const banner = await p.textContent('#banner-atualizacao');
  assert.match(banner, /Nova versao 9\.1\.0/);
  assert.deepEqual(await p.$$eval('#banner-atualizacao li', (lis) => lis.map((l) => l.textContent)),
    ['Tela de estoque mais rapida', '<img src=x onerror="window.__x=1">']);
  assert.equal(await p.$$eval('#banner-atualizacao img', (i) => i.length), 0);
  assert.equal(await p.evaluate(() => window.__x), undefined);
  assert.deepEqual(ctx.errosPagina, []);
});

test('sem atualizacao pronta o botao avisa e o programa segue', async () => {
  const p = await ctx.abrir();
  await anunciar(p, { versao: '9.1.0', novidades: [] });
  await p.click('button[name=aplicar-atualizacao]');
  await p.waitForFunction(() => document.querySelector('.atualizacao-situacao').textContent.includes('Nenhuma'));
  assert.equal(await p.textContent('.atualizacao-situacao'), 'Nenhuma atualização pronta para instalar.');
  // An operation answered after the refusal: the program handled the click and is still serving.
  assert.equal((await ctx.chamar('get_atualizacao')).pronta, null);
  assert.equal(ctx.programa.exitCode, null);
});

test('Atualizar agora dispara o instalador e encerra o programa', async () => {
  // A verified ready update written after start-up (at start-up it would be installed before the window).
  const pasta = join(ctx.pastaApp, 'atualizacao');
  mkdirSync(pasta, { recursive: true });
  const setup = join(pasta, 'Setup-9.1.0.exe');
  const script = '#!/bin/sh\necho "$@" > "$0.tmp" && mv "$0.tmp" "$0.args"\n';
  writeFileSync(setup, script);
  chmodSync(setup, 0o700);
  const sha256 = createHash('sha256').update(script).digest('hex');
  writeFileSync(join(pasta, 'pronta.json'), JSON.stringify({ versao: '9.1.0', setup, sha256, novidades: ['Mais rapido'] }));
  assert.deepEqual((await ctx.chamar('get_atualizacao')).pronta, { versao: '9.1.0', novidades: ['Mais rapido'] });

  const saiu = new Promise((resolve) => ctx.programa.once('exit', (code) => resolve(code)));
  const p = await ctx.abrir();
  await anunciar(p, { versao: '9.1.0', novidades: ['Mais rapido'] });
  await p.click('button[name=aplicar-atualizacao]');
  await p.waitForFunction(() => document.querySelector('.atualizacao-situacao').textContent.includes('Instalando a versao 9.1.0'));
  assert.equal(await Promise.race([saiu, new Promise((r) => setTimeout(() => r('nao saiu'), 8000))]), 0);
  for (let i = 0; i < 100 && !existsSync(setup + '.args'); i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(readFileSync(setup + '.args', 'utf8'), '/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS\n');
  const aplicando = JSON.parse(readFileSync(join(pasta, 'aplicando.json'), 'utf8'));
  assert.equal(aplicando.versao, '9.1.0');
  assert.equal(aplicando.tentativas, 0);
  assert.equal(existsSync(join(pasta, 'pronta.json')), false);
});
