// Reports screen: locked by the reports password, a production report loaded from the simulator's history with its
// totals and notes, the PDF saved and its page count, and a period the program refuses pointing at its field.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { iniciar } from './fixture.mjs';

// The date `dias` days ago as dd/mm/aaaa.
function dataBr(dias) {
  const d = new Date();
  d.setDate(d.getDate() - dias);
  const dois = (n) => String(n).padStart(2, '0');
  return `${dois(d.getDate())}/${dois(d.getMonth() + 1)}/${d.getFullYear()}`;
}

let ctx;
before(async () => {
  // A browser set to American English: dates must still read dd/mm/aaaa.
  ctx = await iniciar({ config: { unidade_fixa: '01', unidade_fixa_nome: 'FAZENDA SEDE' }, idioma: 'en-US' });
  const s = await ctx.chamar('sincronizar');
  assert.equal(s.ok, true, JSON.stringify(s));
  for (const [tam, macos, estufa] of [[40, '10', '01'], [50, '5', '01'], [40, '3', '02']]) {
    const r = await ctx.chamar('registrar_apontamento', {
      variedade: 'V0001', tam, estufa, oper_cod: '000001', macos, hastes_maco: '20', dtfab: '' });
    assert.equal(r.ok, true, JSON.stringify(r));
  }
  const senha = await ctx.chamar('save_config', { senha_relatorios_nova: '4321' });
  assert.equal(senha.ok, true, JSON.stringify(senha));
});
after(async () => { if (ctx) await ctx.parar(); });

async function entrar(p) {
  await p.waitForSelector('input[name=senha]');
  await p.fill('input[name=senha]', '0000');
  await p.click('button[name=entrar]');
  await p.waitForSelector('.msg-campo');
  assert.equal(await p.textContent('.msg-campo'), 'Senha incorreta.');
  await p.fill('input[name=senha]', '4321');
  await p.click('button[name=entrar]');
  await p.waitForSelector('button[name=carregar]');
}

test('relatorio de producao carregado do historico e salvo em PDF', async () => {
  const p = await ctx.abrir('relatorios');
  await entrar(p);
  await p.click('.cartao[data-valor="producao"]');
  await p.click('.cartao[data-valor="hoje"]');
  await p.waitForSelector('.rel-tabela tbody tr');
  assert.match(await p.textContent('.rel-titulo'), /^Produção - \d\d\/\d\d\/\d{4} até \d\d\/\d\d\/\d{4}$/);
  const linhas = await p.$$eval('.rel-tabela tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  // Every stem counted in the sample records; "FREEDOM" comes from the variety catalogue.
  assert.deepEqual(linhas, [
    ['ESTUFA 1', 'FREEDOM', '200', '100', '0', '300'],
    ['ESTUFA 2', 'FREEDOM', '60', '0', '0', '60'],
  ]);
  const total = await p.$$eval('.rel-tabela tfoot th', (ths) => ths.map((t) => t.textContent));
  assert.deepEqual(total, ['Grand Total', '', '260', '100', '0', '360']);
  assert.equal(await p.$$eval('.rel-grafico rect', (rs) => rs.length), 2);

  await p.click('button[name=pdf]');
  await p.waitForSelector('.rel-situacao[data-paginas]');
  const paginas = await p.getAttribute('.rel-situacao', 'data-paginas');
  const arquivo = ctx.local(await p.getAttribute('.rel-situacao', 'data-arquivo'));
  assert.equal(paginas, '1');
  assert.ok(arquivo.startsWith(ctx.pastaApp + '/relatorios/producao_'), arquivo);
  assert.ok(existsSync(arquivo));
  const info = execFileSync('pdfinfo', [arquivo]).toString();
  assert.match(info, /Pages:\s+1\n/);
  assert.match(info, /Page size:\s+595\.44 x 842\.04 pts/);
  assert.deepEqual(ctx.errosPagina, []);
});

test('periodo recusado aponta o campo e o relatorio de preparadores abre', async () => {
  const p = await ctx.abrir('relatorios');
  await entrar(p);
  await p.fill('input[name=de]', dataBr(100));
  await p.fill('input[name=ate]', dataBr(0));
  await p.click('button[name=carregar]');
  await p.waitForSelector('.msg-campo');
  assert.equal(await p.textContent('.msg-campo'), 'Periodo maximo de 92 dias.');
  assert.equal(await p.$eval('input[name=de]', (i) => i.classList.contains('campo-erro') || !!i.closest('.campo-erro')), true);

  await p.click('.cartao[data-valor="preparador"]');
  await p.click('.cartao[data-valor="7"]');
  await p.waitForSelector('.rel-tabela tbody tr');
  const linha = await p.$$eval('.rel-tabela tbody tr td', (tds) => tds.map((t) => t.textContent));
  assert.deepEqual(linha, ['000001 MARIA APARECIDA', '1', '360', '360', '-']);
  const total = await p.$$eval('.rel-tabela tfoot th', (ths) => ths.map((t) => t.textContent));
  assert.deepEqual(total, ['Total', '1', '360', '360', '-']);
  assert.deepEqual(ctx.errosPagina, []);
});

test('periodo marcado, datas dd/mm/aaaa, saidas so com relatorio e troca de tipo recarrega', async () => {
  const p = await ctx.abrir('relatorios');
  await entrar(p);
  assert.equal(await p.evaluate(() => navigator.language), 'en-US');
  const datas = async () => [await p.inputValue('input[name=de]'), await p.inputValue('input[name=ate]')];
  assert.deepEqual(await datas(), [dataBr(6), dataBr(0)]);
  const saidasVisiveis = async () => [await p.isVisible('button[name=pdf]'), await p.isVisible('button[name=imprimir]')];
  assert.deepEqual(await saidasVisiveis(), [false, false], 'sem relatorio, nada a salvar ou imprimir');
  const marcados = () => p.$$eval('[data-campo="periodo"] .cartao.escolhido', (cs) => cs.map((c) => c.dataset.valor));
  assert.deepEqual(await marcados(), ['7']);

  await p.click('.cartao[data-valor="hoje"]');
  await p.waitForSelector('.rel-tabela tbody tr');
  assert.deepEqual(await marcados(), ['hoje']);
  assert.deepEqual(await datas(), [dataBr(0), dataBr(0)]);
  assert.deepEqual(await saidasVisiveis(), [true, true]);

  // Another type while a report is on screen: the report of the new type replaces it.
  await p.click('.cartao[data-valor="preparador"]');
  await p.waitForFunction(() => /^Hastes por Preparador/.test(document.querySelector('.rel-titulo')?.textContent || ''));
  assert.equal(await p.$$eval('.rel-tabela thead th', (ths) => ths[0].textContent), 'Preparador');

  // Dates typed by hand match no quick period, and the report of the old dates goes.
  await p.fill('input[name=de]', dataBr(3));
  assert.deepEqual(await marcados(), []);
  assert.equal(await p.$('.rel-tabela'), null);
  assert.deepEqual(await saidasVisiveis(), [false, false]);

  // A refused load leaves nothing to save either; another type with nothing loaded shows nothing.
  await p.fill('input[name=de]', '31/02/2026');
  await p.click('button[name=carregar]');
  await p.waitForSelector('.msg-campo');
  assert.equal(await p.textContent('.msg-campo'), 'Data invalida (use dd/mm/aaaa).');
  await p.click('.cartao[data-valor="producao"]');
  // The choice is drawn by the click's own handler, which would also have begun a load (button disabled, status
  // text) had it decided to reload.
  await p.waitForSelector('.cartao[data-valor="producao"].escolhido');
  assert.equal(await p.isDisabled('button[name=carregar]'), false);
  assert.equal(await p.textContent('.rel-situacao'), '');
  assert.equal(await p.$('.rel-tabela'), null);
  assert.deepEqual(await saidasVisiveis(), [false, false]);
  assert.deepEqual(ctx.errosPagina, []);
});
