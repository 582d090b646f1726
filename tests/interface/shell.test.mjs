// The interface shell: the menu follows get_contexto().telas and .abas, a saved setting survives a reload, refusals point at
// their field, and native notices arrive through the event stream.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { iniciar } from './fixture.mjs';

// Log records already on disk when the program starts: a request trace, and an error with its detail line.
const LOG_ANTIGO = [
  '2026-01-05 08:00:00 | INFO    | tolvane.etiqueta | primeiro registro',
  '2026-01-05 08:00:01 | DEBUG   | tolvane.etiqueta | GET /rest/unidades rastro plantado',
  '2026-01-05 08:00:02 | ERROR   | tolvane.etiqueta | falha plantada',
  'Detalhe da falha plantada',
  '',
].join('\n');

let ctx;
before(async () => {
  ctx = await iniciar({ simulador: false, config: { aba_historico: false }, antes: (pasta) => {
    mkdirSync(join(pasta, 'logs'), { recursive: true });
    writeFileSync(join(pasta, 'logs', 'etiqueta.log'), LOG_ANTIGO);
  } });
});
after(async () => { if (ctx) await ctx.parar(); });

test('menu segue as abas do contexto', async () => {
  const p = await ctx.abrir();
  const telas = await p.$$eval('.menu-item', (bs) => bs.map((b) => b.dataset.tela));
  assert.ok(telas.includes('etiqueta'));
  assert.ok(!telas.includes('historico'), 'aba desligada nao aparece');
  assert.ok(telas.includes('ajustes') && telas.includes('suporte'));
  assert.deepEqual(ctx.errosPagina, []);
});

// The native side names the screens once (get_contexto().telas): the menu and the settings' menu switches follow it.
test('uma lista de telas alimenta o menu e os ajustes', async () => {
  const c = await ctx.chamar('get_contexto');
  const p = await ctx.abrir('ajustes');
  const menu = await p.$$eval('.menu-item', (bs) => bs.map((b) => [b.dataset.tela, b.textContent]));
  assert.deepEqual(menu, c.telas.filter((t) => !t.chave || c.abas[t.id]).map((t) => [t.id, t.rotulo]));
  await p.waitForSelector('[data-campo="abas"] input');
  const chaves = await p.$$eval('[data-campo="abas"] input', (is) => is.map((i) => [i.name, i.checked]));
  assert.deepEqual(chaves, c.telas.filter((t) => t.chave).map((t) => [t.chave, c.abas[t.id]]));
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

test('tela de suporte mostra o diagnostico, a versao e o log do mais novo ao mais antigo, sem DEBUG, para copiar', async () => {
  await ctx.navegador.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ctx.base });
  const p = await ctx.abrir('suporte');
  await p.waitForSelector('.autoteste');
  assert.match(await p.textContent('.autoteste'), /Teste do ERP/);
  assert.match(await p.textContent('.versao'), /^Versao do programa: \d+\.\d+/);
  const log = await p.textContent('pre.log-diagnostico');
  assert.doesNotMatch(log, /\| DEBUG|rastro plantado/);
  const tempos = log.split('\n').filter((l) => /^\d{4}-\d\d-\d\d /.test(l)).map((l) => l.slice(0, 19));
  assert.ok(tempos.length >= 3, log);
  assert.deepEqual(tempos, [...tempos].sort().reverse(), 'mais novo primeiro');
  assert.ok(log.endsWith('| falha plantada\nDetalhe da falha plantada\n' + LOG_ANTIGO.split('\n')[0]),
    'o detalhe de uma falha fica logo abaixo dela');
  await p.click('button[name=copiar-log]');
  await p.waitForFunction(() => document.querySelector('.copia-situacao').textContent === 'Log copiado.');
  assert.equal(await p.evaluate(() => navigator.clipboard.readText()), log);
});

test('numeros e datas no formato brasileiro seja qual for o idioma do navegador', async () => {
  const p = await ctx.abrir();
  const r = await p.evaluate(async () => {
    const c = await import('./componentes.js');
    return {
      numeros: [[1234.5], [1234567.891, 2], [0.1 + 0.2], [-0.00001], [12, 2, { agrupar: false }], [1234.5, 2, { agrupar: false }], ['abc'], [''], [null]]
        .map((a) => c.numeroBr(...a)),
      datas: ['16122026', '16.12.2026', '16-12-2026', '16/12/26', '2026-12-16', ' 1/2/2026 ', '20261216', '31/02/2026', 'ontem', '']
        .map(c.lerDataBr),
      iso: ['16122026', '31/02/2026'].map(c.dataIso),
      mostradas: [c.dataBr(new Date(2026, 0, 5)), c.dataBr('2026-07-31T10:00:00'), c.dataBr('20260731'), c.dataHoraBr('2026-07-31T14:05:09'), c.dataHoraBr('nunca')],
    };
  });
  assert.deepEqual(r.numeros, ['1.234,5', '1.234.567,89', '0,3', '0', '12', '1234,5', '', '', '']);
  assert.deepEqual(r.datas, ['16/12/2026', '16/12/2026', '16/12/2026', '16/12/2026', '16/12/2026', '01/02/2026', '20261216', '31/02/2026', 'ontem', '']);
  assert.deepEqual(r.iso, ['2026-12-16', '']);
  assert.deepEqual(r.mostradas, ['05/01/2026', '31/07/2026', '31/07/2026', '31/07/2026 14:05', 'nunca']);
});
