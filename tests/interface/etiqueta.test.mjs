// Label screen: preview with the summary, print answered with the serials (the spooler's failure arriving as a
// notice), a repeated print refused, a future date pointed at its field, an earlier date and a big job confirmed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { iniciar } from './fixture.mjs';

let ctx;

function dataBr(deslocamentoDias) {
  const d = new Date();
  d.setDate(d.getDate() + deslocamentoDias);
  const dois = (n) => String(n).padStart(2, '0');
  return `${dois(d.getDate())}/${dois(d.getMonth() + 1)}/${d.getFullYear()}`;
}

before(async () => {
  // The program's spooler client points at a closed loopback port: no queue exists and the system's spooler is
  // never reached, so a print is accepted and then fails in the background.
  process.env.CUPS_SERVER = 'localhost:9';
  process.env.CUPS_SERVERROOT = mkdtempSync(join(tmpdir(), 'etiqueta-cups-cliente-'));
  ctx = await iniciar({ simulador: false, config: { unidade_fixa: '01', printer_name: 'Zebra_Linha', estacao_id: 'T1' } });
  // A small catalogue written straight into the store the program created at start.
  execFileSync('sqlite3', [join(ctx.pastaApp, 'cache.db'), `
    INSERT INTO produtos (cod, "desc", um, segum, qtd_conv, dias_val, rastro, qtd_maco, tam_haste, grupo)
      VALUES ('299', 'ROSA FREEDOM 60CM C10', 'MC', 'CX', 10, 10, 'L', 20, 60, '0017'),
             ('300', 'ROSA VENDELA 50CM C12', 'MC', 'CX', 12.5, 0, '', 20, 50, '0017');
    INSERT INTO unidades (cod, "desc") VALUES ('01', 'FAZENDA SEDE');
    INSERT INTO estufas (cod, "desc", coduni) VALUES ('00', 'CLASS', '01'), ('01', 'E1', '01'), ('02', 'E2', '01');
    INSERT INTO preparadores (cod, "desc", coduni, status) VALUES ('7', 'MARIA APARECIDA', '01', '1');`]);
});
after(async () => { if (ctx) await ctx.parar(); });

async function avisos(p) { return p.$$eval('.aviso', (as) => as.map((a) => a.textContent).join('\n')); }
async function esperarAviso(p, trecho) {
  await p.waitForFunction((t) => [...document.querySelectorAll('.aviso')].some((a) => a.textContent.includes(t)), trecho);
}

// Opens the screen and fills a complete request for product 299.
async function preencher({ dtfab = dataBr(0), qtd = '1' } = {}) {
  const p = await ctx.abrir('etiqueta');
  await p.fill('input[name=termo]', 'freedom');
  await p.click('.resultados-produto .cartao[data-valor="299"]');
  await p.waitForSelector('.estufas .cartao[data-valor="01"]');
  await p.click('.estufas .cartao[data-valor="01"]');
  await p.selectOption('select[name=oper_cod]', '7');
  await p.fill('input[name=dtfab]', dtfab);
  await p.fill('input[name=qtd_etq]', qtd);
  return p;
}

test('previa mostra a imagem e o resumo da etiqueta', async () => {
  const p = await preencher();
  await p.click('button[name=previsualizar]');
  await p.waitForSelector('img.imagem-previa');
  assert.match(await p.getAttribute('img.imagem-previa', 'src'), /^data:image\/png;base64,iVBOR/);
  const resumo = await p.textContent('.resumo');
  assert.match(resumo, /ROSA FREEDOM 60CM C10/);
  assert.match(resumo, /ESTUFA 01/);
  assert.match(resumo, /0007 MARIA APARECIDA/);
  assert.match(resumo, /FAZENDA SEDE/);
  assert.deepEqual(ctx.errosPagina, []);
});

test('imprimir responde com os seriais; repetir logo em seguida e recusado', async () => {
  const p = await preencher({ qtd: '2' });
  await p.click('button[name=imprimir]');
  await p.waitForSelector('.situacao .seriais');
  const seriais = (await p.textContent('.situacao .seriais')).replace('Seriais: ', '').split(', ');
  assert.equal(seriais.length, 2);
  assert.notEqual(seriais[0], seriais[1]);
  for (const s of seriais) assert.match(s, /^T1[0-9A-Z]{7}$/);
  assert.match(await p.textContent('.situacao'), /Imprimindo 2 etiqueta\(s\) \| item 299/);

  await p.click('button[name=imprimir]');
  await esperarAviso(p, 'Esta etiqueta acabou de ser impressa');
  // The print itself fails later in the background (no such queue) and reaches the screen as a notice.
  await esperarAviso(p, "Erro de impressao: Impressora 'Zebra_Linha' nao encontrada no Windows.");
  assert.equal(await p.$$eval('.aviso-erro', (as) => as.some((a) => a.textContent.startsWith('Erro de impressao'))), true);
});

test('data futura e recusada no proprio campo', async () => {
  const p = await preencher({ dtfab: dataBr(1) });
  await p.click('button[name=previsualizar]');
  await p.waitForSelector('.campo-erro');
  assert.equal(await p.textContent('.msg-campo'), 'A data de fabricacao nao pode ser futura.');
  assert.equal(await p.evaluate(() => document.activeElement.name), 'dtfab');
});

test('data anterior so imprime depois de confirmada', async () => {
  const p = await preencher({ dtfab: dataBr(-1), qtd: '3' });
  await p.click('button[name=imprimir]');
  await p.waitForSelector('.confirmacao:not([hidden])');
  assert.match(await p.textContent('.confirmacao'), /anterior a hoje/);
  await p.click('.confirmacao button[name=cancelar]');
  assert.equal(await p.$('.situacao .seriais'), null, 'nada impresso ao cancelar');

  await p.click('button[name=imprimir]');
  await p.waitForSelector('.confirmacao:not([hidden])');
  await p.click('.confirmacao button[name=confirmar]');
  await p.waitForSelector('.situacao .seriais');
  assert.match(await p.textContent('.situacao'), /Imprimindo 3 etiqueta\(s\)/);
});

test('mais de 100 etiquetas pede confirmacao antes de chamar a impressao', async () => {
  const p = await preencher({ qtd: '101' });
  await p.click('button[name=imprimir]');
  await p.waitForSelector('.confirmacao:not([hidden])');
  assert.match(await p.textContent('.confirmacao'), /Imprimir 101 etiquetas/);
  await p.click('.confirmacao button[name=cancelar]');
  assert.equal(await p.$('.situacao .seriais'), null);
  assert.doesNotMatch(await avisos(p), /Imprimindo 101/);
});

test('ajustes da impressora: modo salvo e verificacao sem fila listada', async () => {
  const p = await ctx.abrir('ajustes');
  const secao = '[data-secao="impressoras"]';
  await p.waitForSelector(`${secao} select[name=print_mode]`);
  assert.match(await p.textContent(`${secao} select[name=printer_name]`), /Zebra_Linha \(nao encontrada\)/);
  await p.selectOption(`${secao} select[name=print_mode]`, 'raw');
  await p.click(`${secao} button[name=salvar-impressora]`);
  await esperarAviso(p, 'Configuracao salva');
  assert.equal(ctx.config().print_mode, 'raw');
  assert.equal(ctx.config().printer_name, 'Zebra_Linha');
  // With no queue listed at all the check cannot say otherwise and accepts the configured name.
  await p.click(`${secao} button[name=testar-impressora]`);
  await p.waitForFunction((s) => document.querySelector(s + ' .resultado-impressora').textContent.includes('encontrada'), secao);
  assert.equal(await p.textContent(`${secao} .resultado-impressora`), "Impressora 'Zebra_Linha' encontrada.");
});
