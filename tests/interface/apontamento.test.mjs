// Production screen and history: a record posted online through the cards, one queued while the ERP fails and sent
// by the queue button, both in this station's history, and the stem export written from the rows on screen; the
// history's order and its two-tap deletion.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { iniciar } from './fixture.mjs';

let ctx;
before(async () => {
  ctx = await iniciar({ config: { unidade_fixa: '01' } });
  const s = await ctx.chamar('sincronizar');
  assert.equal(s.ok, true, JSON.stringify(s));
});
after(async () => { if (ctx) await ctx.parar(); });

async function esperarAviso(p, trecho) {
  await p.waitForFunction((t) => [...document.querySelectorAll('.aviso')].some((a) => a.textContent.includes(t)), trecho);
  return p.$$eval('.aviso', (as) => as.map((a) => a.textContent).join('\n'));
}

// Walks the cards of one record and confirms it; returns the notice text.
async function apontar(p, macos, situacao) {
  await p.click('.apont-passo[data-passo="0"] .cartao[data-valor="V0001"]');
  await p.click('.apont-passo[data-passo="1"] .cartao[data-valor="01"]');
  await p.click('.apont-passo[data-passo="2"] .cartao[data-valor="40"]');
  await p.click('.apont-passo[data-passo="3"] .cartao[data-valor="000001"]');
  await p.waitForSelector('.apont-passo[data-passo="4"] input[name=macos]');
  assert.equal(await p.inputValue('input[name=hastes_maco]'), '20', 'hastes por maco pre-preenchidas');
  await p.fill('input[name=macos]', macos);
  await p.click('button[name=conferir]');
  await p.waitForSelector('.resumo');
  assert.match(await p.textContent('.resumo'), /ROSA FREEDOM 40CM C06/);
  await p.click('button[name=gravar]');
  const avisos = await esperarAviso(p, situacao);
  await p.waitForSelector('.apont-passo[data-passo="0"] .cartao');  // straight on to the next record
  return avisos;
}

test('apontamento gravado no ERP pelos cartoes', async () => {
  const p = await ctx.abrir('apontamento');
  const estufas = await ctx.chamar('list_estufas', { variedade: 'V0001' });
  assert.equal(estufas.filtrado, true, 'so as estufas da variedade');
  const avisos = await apontar(p, '10', 'Guardado; enviando ao ERP...');
  assert.match(avisos, /ROSA FREEDOM 40CM C06 \| 10 macos x 20 hastes = 200 hastes - Guardado; enviando ao ERP\.\.\./);
  // The background post answers: the line at the top says so without a tap.
  await p.waitForSelector('.ultimo-envio[data-envio="enviado"]');
  assert.equal(Object.keys((await ctx.sim.estado()).apontamentos).length, 1);
  assert.deepEqual(ctx.errosPagina, []);
});

test('caixas viram macos e um erro aponta o campo', async () => {
  const p = await ctx.abrir('apontamento');
  await p.click('.cartao[data-valor="V0001"]');
  await p.click('.apont-passo[data-passo="1"] .cartao[data-valor="01"]');
  await p.click('.apont-passo[data-passo="2"] .cartao[data-valor="40"]');
  await p.click('.apont-passo[data-passo="3"] .cartao[data-valor="000001"]');
  await p.fill('input[name=caixas]', '2');
  assert.equal(await p.inputValue('input[name=macos]'), '12');
  await p.fill('input[name=macos]', '10.5');
  await p.click('button[name=conferir]');
  await p.waitForSelector('.campo-erro');
  assert.match(await p.textContent('.msg-campo'), /VIRGULA/);
});

test('apontamento em fila quando o ERP falha e reenviado pelo botao', async () => {
  await ctx.sim.falha({ tipo: 'http', status: 503, rota: 'apontamento' });
  const p = await ctx.abrir('apontamento');
  await apontar(p, '5', 'Guardado; enviando ao ERP...');
  await p.waitForSelector('.ultimo-envio[data-envio="na_fila"]');
  await p.waitForSelector('.apont-fila table');
  // Waiting is calm: no red; the reason is folded under a short line until tapped, in plain words.
  assert.equal(await p.$('.apont-fila .erro-texto'), null);
  assert.equal(await p.isVisible('.apont-fila .erro-texto-longo'), false);
  await p.click('.apont-fila .erro-dobrado summary');
  assert.equal(await p.textContent('.apont-fila .erro-texto-longo'), 'O ERP esta com falha no momento (HTTP 503).');
  await p.click('button[name=reenviar]');
  await esperarAviso(p, '1 enviado(s), 0 na fila.');
  await p.waitForSelector('.apont-fila [data-fila="0"]');
  assert.equal(Object.keys((await ctx.sim.estado()).apontamentos).length, 2);
});

test('historico mostra os registros desta estacao e exporta o CSV', async () => {
  const p = await ctx.abrir('historico');
  await p.waitForSelector('.hist-lista table');
  assert.equal(await p.$$eval('.hist-lista tbody tr', (trs) => trs.length), 2);
  assert.match(await p.textContent('.hist-resumo'), /2 apontamento\(s\).*300 hastes/);
  await p.click('button[name=exportar]');
  await esperarAviso(p, 'Arquivo gravado:');
  const caminho = ctx.local(await p.getAttribute('.hist-resumo', 'data-arquivo'));
  assert.ok(caminho && existsSync(caminho), caminho);
  const bytes = readFileSync(caminho);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const linhas = bytes.toString('utf8').slice(1).split('\r\n');
  assert.equal(linhas[0].split(';').length, 13);
  assert.equal(linhas.filter((l) => l).length, 3);
});

test('historico: linhas do mais novo ao mais antigo e uma so exclusao armada, que se desarma sozinha', async () => {
  await ctx.pagina.clock.install();
  const p = await ctx.abrir('historico');
  await p.waitForSelector('.hist-lista tbody tr');
  const tempos = await p.$$eval('.hist-lista tbody tr', (trs) => trs.map((tr) => {
    const [d, m, a] = tr.cells[0].textContent.split('/');
    return `${a}${m}${d} ${tr.cells[1].textContent}`;
  }));
  assert.deepEqual(tempos, [...tempos].sort().reverse());

  const armados = () => p.$$eval('.hist-lista button[name=apagar]', (bs) => bs.map((b) => (b.dataset.armado ? b.textContent : '')));
  await p.locator('.hist-lista button[name=apagar]').nth(0).click();
  assert.deepEqual(await armados(), ['Confirmar exclusao', '']);
  await p.locator('.hist-lista button[name=apagar]').nth(1).click();
  assert.deepEqual(await armados(), ['', 'Confirmar exclusao'], 'armar outra linha desarma a primeira');
  await ctx.pagina.clock.fastForward(6000);
  assert.deepEqual(await armados(), ['', '']);
  assert.deepEqual(await p.$$eval('.hist-lista button[name=apagar]', (bs) => bs.map((b) => b.textContent)), ['Apagar', 'Apagar']);
  assert.equal(Object.keys((await ctx.sim.estado()).apontamentos).length, 2, 'nada apagado');
});

// The ERP's state once `condicao` holds for it (the record may reach it after the screen answered).
async function esperarErp(condicao) {
  const limite = Date.now() + 10000;
  for (;;) {
    const e = await ctx.sim.estado();
    if (condicao(e)) return e;
    if (Date.now() > limite) assert.fail('o ERP nao recebeu o esperado: ' + JSON.stringify(e.apontamentos));
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('hastes por maco digitadas "2,5": resumo e ERP com o mesmo numero inteiro e o total que fecha', async () => {
  const antes = new Set(Object.keys((await ctx.sim.estado()).apontamentos));
  const p = await ctx.abrir('apontamento');
  await p.click('.apont-passo[data-passo="0"] .cartao[data-valor="V0001"]');
  await p.click('.apont-passo[data-passo="1"] .cartao[data-valor="01"]');
  await p.click('.apont-passo[data-passo="2"] .cartao[data-valor="40"]');
  await p.click('.apont-passo[data-passo="3"] .cartao[data-valor="000001"]');
  await p.fill('input[name=macos]', '10');
  await p.fill('input[name=hastes_maco]', '2,5');
  await p.click('button[name=conferir]');
  await p.waitForSelector('.resumo');
  const resumo = await p.$$eval('.resumo-linha', (ls) => Object.fromEntries(ls.map((l) => [l.children[0].textContent, l.children[1].textContent])));
  assert.equal(resumo['Macos'], '10');
  assert.equal(resumo['Hastes por maco'], '2 (digitado 2,5: o maco conta hastes inteiras)');
  assert.equal(resumo['Total de hastes'], '20');
  await p.click('button[name=gravar]');
  await esperarAviso(p, '10 macos x 2 hastes = 20 hastes');
  const e = await esperarErp((s) => Object.keys(s.apontamentos).some((r) => !antes.has(r)));
  const novos = Object.entries(e.apontamentos).filter(([ref]) => !antes.has(ref));
  assert.equal(novos.length, 1);
  const { corpo } = novos[0][1];
  assert.deepEqual([corpo.macos, corpo.hastes_maco, corpo.hastes], [10, 2, 20]);
});

test('macos com fracao sao recusados no proprio campo', async () => {
  const p = await ctx.abrir('apontamento');
  await p.click('.apont-passo[data-passo="0"] .cartao[data-valor="V0001"]');
  await p.click('.apont-passo[data-passo="1"] .cartao[data-valor="01"]');
  await p.click('.apont-passo[data-passo="2"] .cartao[data-valor="40"]');
  await p.click('.apont-passo[data-passo="3"] .cartao[data-valor="000001"]');
  await p.fill('input[name=macos]', '5,5');
  await p.click('button[name=conferir]');
  await p.waitForSelector('input[name=macos].campo-erro');
  assert.equal(await p.textContent('.msg-campo'), 'Macos: use numeros inteiros (ex.: 10).');
});
