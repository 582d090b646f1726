// Layout with the largest text: every list of Historico (production records and the journal of printed labels) and
// of Estoque fits the window at 760 and 1024 px wide, and the label preview is brought into view when it arrives.
// With ETIQUETA_CAPTURAS set, the screens are saved there at 760 x 440 for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { EXE, iniciar, semWine } from './fixture.mjs';

const CAPTURAS = process.env.ETIQUETA_CAPTURAS;
// The layout is the browser's alone: under Wine the program behind the page adds nothing to these measurements.
const SO_NO_LINUX = semWine('o leiaute e medido no navegador; o programa sob Wine nao muda a medida');
let ctx;
before(async () => {
  if (EXE) return;
  ctx = await iniciar({ config: { unidade_fixa: '01' } });
  const catalogo = JSON.parse(readFileSync(join(import.meta.dirname, '..', '..', 'tools', 'erp-simulador', 'catalogo-exemplo.json'), 'utf8'));
  catalogo.produtos.push({ cod: '299', desc: 'ROSA TESTE 40CM C06', um: 'MC', segum: 'CX', qtd_conv: 6, dias_val: 15,
    rastro: 'L', qtd_maco: 20, tam_haste: 40, grupo: '0017', tipo: 'PA' });
  catalogo.preparadores.push({ cod: '77', desc: 'JOANA', coduni: '01', status: '1' });  // fits the label's QR
  await ctx.sim.controle('/_sim/catalogo', catalogo);
  assert.equal((await ctx.chamar('sincronizar')).ok, true);
  for (const macos of ['12', '1500']) {
    const r = await ctx.chamar('registrar_apontamento', { variedade: 'V0001', tam: '40', estufa: '01', oper_cod: '000001',
      macos, hastes_maco: '20' });
    assert.equal(r.ok, true, JSON.stringify(r));
  }
  for (const macos of ['1234,5', '6']) {
    const r = await ctx.chamar('enfileirar_estoque', { armazem: '01', cod: '299', caixas: '', macos, estufa: '', confirmado: true });
    assert.equal(r.ok, true, JSON.stringify(r));
  }
  // Printed labels with the longest values a row carries, written into the store beside the running program.
  execFileSync('sqlite3', [join(ctx.pastaApp, 'cache.db'), `
    INSERT INTO etiquetas_impressas (impresso_em, serial, lote17, lote_legivel, cod, descricao, dtfab, unid, estufa,
        operador_cod, operador_nome, impressora, job, estacao, reimpressao)
      VALUES (strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime'), 'T91AIOW00', '20265325450000299', '2026 532 545 0000299',
        '299', 'ROSA TESTE 40CM C06 EXPORTACAO PREMIUM', '20261228', '01', '01', '000001',
        'MARIA APARECIDA DOS SANTOS OLIVEIRA', 'Zebra_ZD230_Linha_de_Embalagem_2', 12345, 'T9', 0),
      (strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime'), 'T91AIOW01', '20265325450000299', '2026 532 545 0000299',
        '299', 'ROSA TESTE 40CM C06 EXPORTACAO PREMIUM', '20261228', '01', '01', '000001',
        'MARIA APARECIDA DOS SANTOS OLIVEIRA', 'Zebra_ZD230_Linha_de_Embalagem_2', 12346, 'T9', 1);`]);
  assert.equal((await ctx.chamar('save_config', { texto: 'muito_grande' })).ok, true);
});
after(async () => { if (ctx) await ctx.parar(); });

// How far each table of the screen reaches past its own box and past the window (0 when it fits).
function medirTabelas(p) {
  return p.$$eval('#tela table', (ts) => ts.map((t) => {
    const caixa = t.parentElement.getBoundingClientRect();
    const r = t.getBoundingClientRect();
    return { classe: t.className, alem: Math.round(Math.max(r.right - caixa.right, r.right - window.innerWidth, t.scrollWidth - t.clientWidth)) };
  }));
}

for (const largura of [760, 1024]) {
  test(`Historico e Estoque cabem em ${largura} px com o texto maior`,
    { skip: SO_NO_LINUX }, async () => {
    const p = await ctx.abrir();
    await p.setViewportSize({ width: largura, height: 440 });
    await p.click('.menu-item[data-tela="historico"]');
    await p.waitForSelector('.hist-lista tbody tr');
    await p.waitForSelector('.diario-lista tbody tr');
    const historico = await medirTabelas(p);
    assert.equal(historico.length, 2, JSON.stringify(historico));
    for (const t of historico) assert.ok(t.alem <= 1, `${t.classe} sai ${t.alem}px`);
    assert.ok(await p.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'pagina mais larga que a janela');
    if (CAPTURAS && largura === 760) {
      await p.$eval('.hist-lista', (e) => e.scrollIntoView());
      await p.screenshot({ path: `${CAPTURAS}/historico-registros-760x440.png` });
      await p.$eval('.diario-lista', (e) => e.scrollIntoView());
      await p.screenshot({ path: `${CAPTURAS}/historico-diario-760x440.png` });
    }

    await p.click('.menu-item[data-tela="estoque"]');
    await p.waitForSelector('table.lancamentos tbody tr');
    for (const t of await medirTabelas(p)) assert.ok(t.alem <= 1, `${t.classe} sai ${t.alem}px`);
    assert.ok(await p.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    if (CAPTURAS && largura === 760) {
      await p.$eval('.lista-lancamentos', (e) => e.scrollIntoView());
      await p.screenshot({ path: `${CAPTURAS}/estoque-760x440.png` });
    }
  });
}

test('a previa da etiqueta aparece na janela depois de "Pre-visualizar"', { skip: SO_NO_LINUX }, async () => {
  const p = await ctx.abrir();
  await p.setViewportSize({ width: 760, height: 440 });
  await p.click('.menu-item[data-tela="etiqueta"]');
  await p.fill('input[name=termo]', '299');
  await p.click('.resultados-produto .cartao[data-valor="299"]');
  await p.click('.estufas .cartao[data-valor="01"]');
  await p.selectOption('select[name=oper_cod]', '77');
  await p.evaluate(() => window.scrollTo(0, 0));
  await p.click('button[name=previsualizar]');
  await p.waitForSelector('.previa img.imagem-previa, .msg-campo, .aviso-erro');
  assert.equal(await p.$$eval('.msg-campo, .aviso-erro', (es) => es.map((e) => e.textContent).join(' | ')), '');
  await p.waitForFunction(() => {
    const img = document.querySelector('.previa img');
    if (!img.complete) return false;
    const r = img.getBoundingClientRect();
    return r.top >= 0 && r.top < window.innerHeight - 40;
  });
  if (CAPTURAS) await p.screenshot({ path: `${CAPTURAS}/etiqueta-previa-760x440.png` });
});
