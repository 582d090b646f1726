// The A4 printer by address while it is being contacted: a printer on port 631 that takes the connection and never
// answers. The reports screen and the settings test show the wait with a cancel button, the cancellation stops the
// call at once and closes the connection, and the screen says what happened. A malformed address gets its own words.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { iniciar, semWine } from './fixture.mjs';

const SEM_WINE = semWine('a impressora de teste na porta 631 nao foi conferida com os soquetes do Wine');

// Takes every connection on 127.0.0.1:631, reads what comes and answers nothing. The spooler's client uses the same
// port: it is listening only while a printer is being contacted, so that the screens' printer lists answer.
const conexoes = new Set();
const travada = createServer((s) => {
  conexoes.add(s);
  s.on('close', () => conexoes.delete(s));
  s.on('error', () => {});
  s.resume();
});
const ligar = () => new Promise((ok, erro) => { travada.once('error', erro); travada.listen(631, '127.0.0.1', ok); });
const desligar = () => new Promise((ok) => {
  for (const s of conexoes) s.destroy();
  if (travada.listening) travada.close(() => ok()); else ok();
});

async function ate(condicao, ms = 5000) {
  const fim = Date.now() + ms;
  while (!condicao()) {
    if (Date.now() > fim) throw new Error('condicao nao atingida em ' + ms + ' ms');
    await new Promise((r) => setTimeout(r, 20));
  }
}

let ctx;
before(async () => {
  if (SEM_WINE) return;
  ctx = await iniciar({ config: { unidade_fixa: '01', unidade_fixa_nome: 'FAZENDA SEDE', printer_a4: '',
    printer_a4_host: '127.0.0.1', texto: 'muito_grande' } });
});
after(async () => {
  if (ctx) await ctx.parar();
  await desligar();
});

test('relatorio por IP: a espera mostra o contato e o cancelamento para a impressao', { skip: SEM_WINE }, async () => {
  const p = await ctx.abrir('relatorios');
  await p.setViewportSize({ width: 760, height: 440 });
  await p.click('.cartao[data-valor="hoje"]');
  await p.waitForSelector('button[name=imprimir]', { state: 'visible' });
  await ligar();
  await p.click('button[name=imprimir]');
  await p.waitForSelector('button[name=cancelar-impressora]', { state: 'visible' });
  assert.match(await p.textContent('.espera-texto'), /^Contatando a impressora\.\.\./);
  assert.equal(await p.isDisabled('button[name=imprimir]'), true, 'nada de segundo envio durante a espera');
  await ate(() => conexoes.size > 0);
  await p.waitForSelector('.espera-texto:has-text(" s")');  // the seconds waited so far
  if (process.env.ETIQUETA_CAPTURAS) await p.screenshot({ path: `${process.env.ETIQUETA_CAPTURAS}/relatorio-contatando-760x440.png` });

  const inicio = Date.now();
  await p.click('button[name=cancelar-impressora]');
  await p.waitForSelector('.rel-situacao.erro-texto');
  assert.ok(Date.now() - inicio < 2000, `cancelado em ${Date.now() - inicio} ms`);
  assert.equal(await p.textContent('.rel-situacao'), 'Impressao cancelada. Nada foi enviado a impressora.');
  assert.equal(await p.isVisible('button[name=cancelar-impressora]'), false);
  assert.equal(await p.isDisabled('button[name=imprimir]'), false);
  await ate(() => conexoes.size === 0, 2000);  // the program let go of the printer
  if (process.env.ETIQUETA_CAPTURAS) await p.screenshot({ path: `${process.env.ETIQUETA_CAPTURAS}/relatorio-cancelado-760x440.png` });
  await desligar();
  assert.deepEqual(ctx.errosPagina, []);
});

test('teste da impressora A4: endereco mal formado e teste cancelado', { skip: SEM_WINE }, async () => {
  const p = await ctx.abrir('ajustes');
  const secao = '[data-secao=a4]';
  await p.fill(`${secao} input[name=printer_a4_host]`, '127.0.0.1:8631:631');
  await p.click(`${secao} button[name=testar-a4]`);
  await p.waitForSelector(`${secao} .resultado-a4 .erro-texto`);
  assert.equal(await p.textContent(`${secao} .resultado-a4`),
    "Endereco IPP invalido: '127.0.0.1:8631:631'. Digite so o IP ou o nome da impressora, sem porta nem caminho.");
  assert.equal(conexoes.size, 0);

  await p.fill(`${secao} input[name=printer_a4_host]`, '127.0.0.1');
  await ligar();
  await p.click(`${secao} button[name=testar-a4]`);
  await p.waitForSelector(`${secao} button[name=cancelar-impressora]`, { state: 'visible' });
  await ate(() => conexoes.size > 0);
  await p.setViewportSize({ width: 760, height: 440 });
  await p.locator(`${secao} button[name=cancelar-impressora]`).scrollIntoViewIfNeeded();
  if (process.env.ETIQUETA_CAPTURAS) await p.screenshot({ path: `${process.env.ETIQUETA_CAPTURAS}/ajustes-a4-testando-760x440.png` });
  const inicio = Date.now();
  await p.click(`${secao} button[name=cancelar-impressora]`);
  await p.waitForSelector(`${secao} .resultado-a4 .erro-texto`);
  assert.ok(Date.now() - inicio < 2000, `cancelado em ${Date.now() - inicio} ms`);
  assert.equal(await p.textContent(`${secao} .resultado-a4`), 'Teste da impressora cancelado.');
  await ate(() => conexoes.size === 0, 2000);
  assert.deepEqual(ctx.errosPagina, []);
});
