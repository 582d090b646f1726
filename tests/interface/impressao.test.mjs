// What the printer did, against a private cupsd: the result in place of the message (printed with the spooler's job
// numbers, or refused in Portuguese with the next step), progress from the first moment, the stop button, the focus
// back on the product field, the printer's state on the label and settings screens, the journal on the history
// screen (search by serial, state, reprint marked as such), and a job cut short by a crash explained at the next
// start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync } from 'node:fs';
import { join } from 'node:path';
import { iniciar, semWine } from './fixture.mjs';
import { Cupsd } from './cups.mjs';

let ctx;
let cups;
let fila;
const impressos = [];

const CONFIG = { unidade_fixa: '01', printer_name: 'Zebra_Linha', estacao_id: 'T1', print_mode: 'raw' };
const etiquetasEm = (zpl) => zpl.toString('latin1').split('^XA').length - 1;
// Labels the listener received from job `desde` on, once no job arrives for a while.
async function etiquetasRecebidas(desde) {
  let n = 0;
  for (let i = desde; ; i++) {
    try { n += etiquetasEm(await fila.trabalho(i, 2500)); } catch { return { etiquetas: n, ate: i }; }
  }
}
const focoNoProduto = (p) => p.waitForFunction(() => document.activeElement && document.activeElement.name === 'termo');

function dataBr(dias = 0) {
  const d = new Date();
  d.setDate(d.getDate() + dias);
  const dois = (n) => String(n).padStart(2, '0');
  return `${dois(d.getDate())}/${dois(d.getMonth() + 1)}/${d.getFullYear()}`;
}

function hojeBr() {
  const d = new Date();
  const dois = (n) => String(n).padStart(2, '0');
  return `${dois(d.getDate())}/${dois(d.getMonth() + 1)}/${d.getFullYear()}`;
}

before(async () => {
  cups = await new Cupsd().iniciar();
  fila = await cups.adicionarFila('Zebra_Linha');
  Object.assign(process.env, cups.ambiente);
  ctx = await iniciar({ simulador: false, config: CONFIG });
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

async function preencher(qtd, dtfab = hojeBr()) {
  const p = await ctx.abrir('etiqueta');
  await p.fill('input[name=termo]', 'freedom');
  await p.click('.resultados-produto .cartao[data-valor="299"]');
  await p.waitForSelector('.estufas .cartao[data-valor="01"]');
  await p.click('.estufas .cartao[data-valor="01"]');
  await p.selectOption('select[name=oper_cod]', '7');
  await p.fill('input[name=dtfab]', dtfab);
  await p.fill('input[name=qtd_etq]', String(qtd));
  return p;
}

test('impressao aceita: o resultado toma o lugar da mensagem, com o trabalho do spooler e os seriais resumidos', async () => {
  const p = await preencher(3);
  await p.waitForSelector('.estado-impressora[data-situacao="pronta"]');
  assert.equal(await p.textContent('.estado-impressora'), "Impressora 'Zebra_Linha' pronta.");
  await p.click('button[name=imprimir]');
  await p.waitForSelector('.situacao[data-fase="impresso"]');
  const resultado = await p.textContent('.situacao .resultado-impressao');
  // Spooled in blocks (the first label alone, then the rest): two spooler jobs, both taken by the printer.
  assert.match(resultado, /^Impressas 3 etiqueta\(s\) em 'Zebra_Linha', trabalhos \d+ a \d+\.$/);
  const seriais = await p.textContent('.situacao .seriais');
  const m = /^Seriais: (T1[0-9A-Z]{7}) - (T1[0-9A-Z]{7}) \(3\)$/.exec(seriais);
  assert.ok(m, seriais);
  impressos.push(m[1], m[2]);
  assert.equal(await p.$('.situacao progress'), null, 'a barra de progresso some ao terminar');
  assert.equal(await p.getAttribute('button[name=imprimir]', 'disabled'), null);
  await focoNoProduto(p);
  assert.deepEqual([etiquetasEm(await fila.trabalho(0)), etiquetasEm(await fila.trabalho(1))], [1, 2]);
  // The same print asked twice at once: the second is refused, nothing prints twice.
  const pedido = { cod: '299', dtfab: hojeBr(), qtd_etq: '1', estufa: '02', oper_cod: '7' };
  const [a, b] = await Promise.all([ctx.chamar('imprimir_etiqueta', pedido), ctx.chamar('imprimir_etiqueta', pedido)]);
  assert.deepEqual([a.ok, b.ok].sort(), [false, true]);
  assert.equal((a.ok ? b : a).erro, 'Esta etiqueta acabou de ser impressa. Se quiser outra via, espere alguns segundos.');
  assert.equal(etiquetasEm(await fila.trabalho(2)), 1);
  assert.deepEqual(ctx.errosPagina, []);
});

test('data anterior so imprime depois de confirmada; o foco volta ao produto depois da pergunta', async () => {
  const p = await preencher(3, dataBr(-1));
  await p.click('button[name=imprimir]');
  await p.waitForSelector('.confirmacao:not([hidden])');
  assert.match(await p.textContent('.confirmacao'), /anterior a hoje/);
  await p.click('.confirmacao button[name=cancelar]');
  await focoNoProduto(p);
  assert.equal(await p.$('.situacao .seriais'), null, 'nada impresso ao cancelar');

  await p.click('button[name=imprimir]');
  await p.waitForSelector('.confirmacao:not([hidden])');
  await p.click('.confirmacao button[name=confirmar]');
  await p.waitForSelector('.situacao[data-fase="impresso"]');
  assert.match(await p.textContent('.situacao .seriais'), /\(3\)$/);
  await focoNoProduto(p);
  assert.equal((await etiquetasRecebidas(3)).etiquetas, 3);
});

test('a tela muda no instante da confirmacao, mostra o progresso real e para com o botao Parar',
  { skip: semWine('o Wine nao repassa o estado dos trabalhos do CUPS') }, async () => {
  const antes = fila.trabalhos.length;
  const p = await preencher(120);
  await p.click('button[name=imprimir]');
  await p.waitForSelector('.confirmacao:not([hidden])');
  await p.click('.confirmacao button[name=confirmar]');
  // Busy and "Preparando" before the print call could have answered (it draws 120 serials, over 3 s).
  await p.waitForSelector('.situacao[data-fase="preparando"], .situacao[data-fase="na_fila"], .situacao[data-fase="imprimindo"]');
  assert.match(await p.textContent('.situacao .resultado-impressao'), /^(Preparando 120 etiqueta\(s\)\.\.\.|Imprimindo em)/);
  assert.equal(await p.getAttribute('button[name=imprimir]', 'disabled'), '');
  await p.waitForFunction(() => Number(document.querySelector('.situacao progress')?.value) > 0);
  await p.click('.situacao button[name=parar]');
  await p.waitForSelector('.situacao[data-fase="parado"]', { timeout: 30000 });
  const msg = await p.textContent('.situacao .resultado-impressao');
  // Serials are drawn while the job runs and none after the stop: the labels drawn and not printed are named (one
  // serial, or a range with its count), and there are none when the stop came between two draws.
  const m = /^Impressao parada: (\d+) etiqueta\(s\) sairam\.(?: Nao sairam: (T1\w{7})(?: - T1\w{7} \((\d+)\))?\.)?$/.exec(msg);
  assert.ok(m, msg);
  const naoSairam = m[3] ? Number(m[3]) : m[2] ? 1 : 0;
  assert.ok(Number(m[1]) + naoSairam <= 120);
  assert.equal((await etiquetasRecebidas(antes)).etiquetas, Number(m[1]), 'a tela e a impressora concordam');
  await focoNoProduto(p);
  await p.screenshot({ path: join(process.env.ETIQUETA_CAPTURAS || '/tmp', 'etiqueta-parada.png') });
});

test('fila parada: estado na tela de etiqueta e nos ajustes, impressao recusada no lugar do resultado',
  { skip: semWine('o Wine informa uma fila parada do CUPS como pronta') }, async () => {
  const antes = fila.trabalhos.length;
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
  assert.equal(fila.trabalhos.length, antes, 'a fila parada nao recebeu nada');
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

  assert.match(linha, /impressa/);
  const n0 = fila.trabalhos.length;
  await p.click(`.diario-tabela tr[data-serial="${impressos[1]}"] button[name=reimprimir]`);
  await p.waitForSelector('.diario-resultado[data-fase="impresso"]');
  assert.match(await p.textContent('.diario-resultado .resultado-impressao'), /^Impressas 1 etiqueta\(s\) em 'Zebra_Linha', trabalho \d+\.$/);
  await p.waitForFunction(() => document.querySelectorAll('.diario-tabela tbody tr').length === 2);
  assert.match(await p.textContent('.diario-tabela tr.reimpressao'), new RegExp(`${impressos[1]} \\(reimpressao\\)`));
  const zpl = (await fila.trabalho(n0)).toString('latin1');
  assert.equal(zpl.split('^XA').length - 1, 1);
  // The state filter: only the labels of one state (the printed ones exist here whatever the earlier tests left).
  await p.fill('input[name=termo_diario]', '');
  await p.selectOption('select[name=situacao_diario]', 'impressa');
  await p.waitForFunction((serial) => {
    const linhas = [...document.querySelectorAll('.diario-tabela tbody tr')];
    return linhas.some((tr) => tr.dataset.serial === serial) && linhas.every((tr) => tr.dataset.situacao === 'impressa');
  }, impressos[1]);
  assert.deepEqual(ctx.errosPagina, []);
});

test('o aplicativo morto no meio de um trabalho: a tela nao mostra erro em ingles e, ao abrir de novo, explica o que faltou',
  { skip: semWine('o teste mata o processo nativo e abre outra copia sobre os mesmos dados') }, async () => {
  const antes = fila.trabalhos.length;
  const p = await preencher(150);
  await p.click('button[name=imprimir]');
  await p.waitForSelector('.confirmacao:not([hidden])');
  await p.click('.confirmacao button[name=confirmar]');
  await p.waitForFunction(() => Number(document.querySelector('.situacao progress')?.value) > 0);
  ctx.matar();
  await p.waitForSelector('.situacao[data-fase="sem_resposta"]');
  const texto = await p.textContent('.situacao');
  assert.doesNotMatch(texto, /Failed to fetch|fetch/i);
  assert.match(texto, /O aplicativo parou durante a impressao/);
  const chegaram = (await etiquetasRecebidas(antes)).etiquetas;

  // The program again, over the same data.
  const velho = ctx;
  ctx = await iniciar({ simulador: false, config: CONFIG, antes: (pasta) => cpSync(velho.pastaApp, pasta, { recursive: true }) });
  await velho.parar();
  const q = await ctx.abrir('etiqueta');
  await q.waitForSelector('.trabalho-interrompido');
  const painel = await q.textContent('.trabalho-interrompido');
  const m = /Pedidas: 150\. Chegaram a impressora: (\d+)\. Faltaram (\d+): (T1\w{7})( - T1\w{7} \(\d+\))?\./.exec(painel);
  assert.ok(m, painel);
  assert.equal(Number(m[1]), chegaram, 'o painel e a impressora concordam');
  const faltaram = Number(m[2]);
  await q.screenshot({ path: join(process.env.ETIQUETA_CAPTURAS || '/tmp', 'etiqueta-interrompida.png') });
  const recebidas = fila.trabalhos.length;
  await q.click('.trabalho-interrompido button[name=reimprimir-faltantes]');
  await q.waitForSelector('.situacao[data-fase="impresso"]', { timeout: 60000 });
  assert.equal((await etiquetasRecebidas(recebidas)).etiquetas, faltaram, 'so as que faltaram');
  assert.equal(await q.$('.trabalho-interrompido'), null);
  await focoNoProduto(q);
  assert.deepEqual(ctx.errosPagina, []);
});
