// What the printer did, against a private cupsd: the result in place of the message (sent with the spooler's job
// number, or refused in Portuguese with the next step), the printer's state on the label and settings screens, and
// the journal of printed labels on the history screen (search by serial, reprint marked as such).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { iniciar, semWine } from './fixture.mjs';
import { Cupsd } from './cups.mjs';

let ctx;
let cups;
let fila;
const impressos = [];

function hojeBr() {
  const d = new Date();
  const dois = (n) => String(n).padStart(2, '0');
  return `${dois(d.getDate())}/${dois(d.getMonth() + 1)}/${d.getFullYear()}`;
}

before(async () => {
  cups = await new Cupsd().iniciar();
  fila = await cups.adicionarFila('Zebra_Linha');
  Object.assign(process.env, cups.ambiente);
  ctx = await iniciar({ simulador: false, config: { unidade_fixa: '01', printer_name: 'Zebra_Linha', estacao_id: 'T1', print_mode: 'raw' } });
  execFileSync('sqlite3', [join(ctx.pastaApp, 'cache.db'), `
    INSERT INTO produtos (cod, "desc", um, segum, qtd_conv, dias_val, rastro, qtd_maco, tam_haste, grupo)
      VALUES ('299', 'ROSA FREEDOM 60CM C10', 'MC', 'CX', 10, 10, 'L', 20, 60, '0017');
    INSERT INTO unidades (cod, "desc") VALUES ('01', 'FAZENDA SEDE');
    INSERT INTO estufas (cod, "desc", coduni) VALUES ('01', 'E1', '01'), ('02', 'E2', '01');
    INSERT INTO preparadores (cod, "desc", coduni, status) VALUES ('7', 'MARIA APARECIDA', '01', '1');`]);
});
after(async () => {
  if (ctx) await ctx.parar();
  if (cups) await cups.parar();
});

async function preencher(qtd) {
  const p = await ctx.abrir('etiqueta');
  await p.fill('input[name=termo]', 'freedom');
  await p.click('.resultados-produto .cartao[data-valor="299"]');
  await p.waitForSelector('.estufas .cartao[data-valor="01"]');
  await p.click('.estufas .cartao[data-valor="01"]');
  await p.selectOption('select[name=oper_cod]', '7');
  await p.fill('input[name=dtfab]', hojeBr());
  await p.fill('input[name=qtd_etq]', String(qtd));
  return p;
}

test('impressao aceita: o resultado toma o lugar da mensagem, com o trabalho do spooler e os seriais resumidos', async () => {
  const p = await preencher(3);
  await p.waitForSelector('.estado-impressora[data-situacao="pronta"]');
  assert.equal(await p.textContent('.estado-impressora'), "Impressora 'Zebra_Linha' pronta.");
  await p.click('button[name=imprimir]');
  await p.waitForSelector('.situacao[data-fase="enviado"]');
  const resultado = await p.textContent('.situacao .resultado-impressao');
  // Spooled in blocks (the first label alone, then the rest): two spooler jobs.
  assert.match(resultado, /^Enviado a impressora 'Zebra_Linha': 3 etiqueta\(s\), trabalhos \d+ a \d+\.$/);
  const seriais = await p.textContent('.situacao .seriais');
  const m = /^Seriais: (T1[0-9A-Z]{7}) - (T1[0-9A-Z]{7}) \(3\)$/.exec(seriais);
  assert.ok(m, seriais);
  impressos.push(m[1], m[2]);
  assert.equal(await p.$('.situacao progress'), null, 'a barra de progresso some ao terminar');
  assert.equal(await p.getAttribute('button[name=imprimir]', 'disabled'), null);
  const etiquetas = async (i) => (await fila.trabalho(i)).toString('latin1').split('^XA').length - 1;
  assert.deepEqual([await etiquetas(0), await etiquetas(1)], [1, 2]);
  assert.deepEqual(ctx.errosPagina, []);
});

test('fila parada: estado na tela de etiqueta e nos ajustes, impressao recusada no lugar do resultado',
  { skip: semWine('o Wine informa uma fila parada do CUPS como pronta') }, async () => {
  cups.pararFila('Zebra_Linha');
  try {
    const p = await preencher(1);
    const texto = "Impressora 'Zebra_Linha' parada (pausada): libere a fila de impressao no sistema e tente de novo.";
    await p.waitForSelector('.estado-impressora.erro-texto[data-situacao="parada"]');
    assert.equal(await p.textContent('.estado-impressora'), texto);
    await p.click('button[name=imprimir]');
    await p.waitForSelector('.situacao .resultado-impressao.erro-texto');
    assert.equal(await p.textContent('.situacao .resultado-impressao'), texto);
    assert.equal(await p.$('.situacao .seriais'), null, 'nenhum serial sorteado');

    const a = await ctx.abrir('ajustes');
    const secao = '[data-secao="impressoras"]';
    await a.waitForSelector(`${secao} button[name=testar-impressora]`);
    await a.click(`${secao} button[name=testar-impressora]`);
    await a.waitForSelector(`${secao} .resultado-impressora .estado-impressora`);
    assert.equal(await a.textContent(`${secao} .resultado-impressora .estado-impressora`), texto);
  } finally {
    cups.retomarFila('Zebra_Linha');
  }
  assert.equal(fila.trabalhos.length, 2, 'a fila parada nao recebeu nada');
});

test('historico: o serial impresso e achado e reimpresso com o proprio serial, marcado como reimpressao', async () => {
  assert.equal(impressos.length, 2, 'depende da impressao do primeiro teste');
  const p = await ctx.abrir('historico');
  await p.waitForSelector('input[name=termo_diario]');
  await p.fill('input[name=termo_diario]', impressos[1].toLowerCase());
  await p.press('input[name=termo_diario]', 'Enter');
  await p.waitForSelector(`.diario-tabela tr[data-serial="${impressos[1]}"]`);
  const linha = await p.textContent(`.diario-tabela tr[data-serial="${impressos[1]}"]`);
  assert.match(linha, /ROSA FREEDOM 60CM C10/);
  assert.match(linha, /0007 MARIA APARECIDA/);
  assert.match(linha, /Zebra_Linha #\d+/);

  await p.click(`.diario-tabela tr[data-serial="${impressos[1]}"] button[name=reimprimir]`);
  await p.waitForSelector('.diario-resultado[data-fase="enviado"]');
  assert.match(await p.textContent('.diario-resultado .resultado-impressao'), /^Enviado a impressora 'Zebra_Linha': 1 etiqueta\(s\), trabalho \d+\.$/);
  await p.waitForFunction(() => document.querySelectorAll('.diario-tabela tbody tr').length === 2);
  assert.match(await p.textContent('.diario-tabela tr.reimpressao'), new RegExp(`${impressos[1]} \\(reimpressao\\)`));
  const zpl = (await fila.trabalho(2)).toString('latin1');
  assert.equal(zpl.split('^XA').length - 1, 1);
  assert.deepEqual(ctx.errosPagina, []);
});
