// Stock screen against the ERP simulator: an entry typed the Brazilian way and posted online, an entry queued
// while the ERP is down that goes out when the queue is flushed, and the list of entries in the smallest window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciar } from './fixture.mjs';

// A small farm: a product whose code fits the lot, with 6 bunches per box; two warehouses.
const CATALOGO = {
  produtos: [{ cod: '299', desc: 'ROSA TESTE 40CM C06', um: 'MC', segum: 'CX', qtd_conv: 6, dias_val: 15, rastro: 'L',
    qtd_maco: 20, tam_haste: 40, grupo: '0017', tipo: 'PA' }],
  unidades: [{ cod: '01', desc: 'FAZENDA SEDE' }],
  estufas: [{ cod: '01', desc: 'ESTUFA 1', coduni: '01' }],
  armazens: [{ cod: '01', desc: 'ARMAZEM PRINCIPAL' }, { cod: '02', desc: 'EXPEDICAO' }],
  preparadores: [],
  variedades: [],
  grupos_manuais: [],
};

let ctx;
before(async () => {
  ctx = await iniciar({ config: { unidade_fixa: '01' } });
  await ctx.sim.controle('/_sim/catalogo', CATALOGO);
  const r = await ctx.chamar('sincronizar');
  assert.equal(r.ok, true, JSON.stringify(r));
});
after(async () => { if (ctx) await ctx.parar(); });

// Chooses warehouse and product and types the quantities; returns the page.
async function preencher(armazem, caixas, macos) {
  const p = await ctx.abrir('estoque');
  await p.click(`[data-campo="armazem"] .cartao[data-valor="${armazem}"]`);
  await p.fill('input[name=termo]', '299');
  await p.click('.resultados-produto .cartao[data-valor="299"]');
  await p.fill('input[name=caixas]', caixas);
  await p.fill('input[name=macos]', macos);
  return p;
}

// The row of the latest entry in the list, once it shows `status`.
async function linhaCom(p, status) {
  const sel = `table.lancamentos tbody tr[data-status="${status}"]`;
  await p.waitForSelector(sel);
  return p.$eval(sel, (tr) => ({ ref: tr.dataset.ref, doc: tr.querySelector('.doc').textContent }));
}

test('lancamento online com caixas e macos digitados no formato brasileiro', async () => {
  const p = await preencher('02', '2', '1,5');
  await p.waitForFunction(() => document.querySelector('.conversao').textContent.includes('13,5'));
  assert.match(await p.textContent('.conversao'), /13,5 maco\(s\) \/ 2,25 caixa\(s\)/);
  await p.click('button[name=lancar]');
  await p.waitForSelector('.situacao [data-envio="enviado"]');
  const { ref, doc } = await linhaCom(p, 'enviado');
  assert.equal(await p.textContent('.situacao [data-envio]'), `Enviado: lancamento de 13,5 maco(s) (doc ${doc}).`);

  const erp = (await ctx.sim.estado()).estoque[ref];
  assert.equal(erp.aplicado, 1);
  assert.equal(erp.corpo.qtd, 13.5);
  assert.equal(erp.corpo.armazem, '02');
  assert.equal(doc, erp.doc);
  assert.equal(ctx.config().mov_armazem, '02');
  assert.deepEqual(ctx.errosPagina, []);
});

// The answer comes before the ERP's: "enviando" at once, then "Enviado" with the document, without a tap.
test('lancamento com o ERP lento mostra enviando e depois enviado sem tocar em nada', async () => {
  await ctx.sim.falha({ tipo: 'atraso', segundos: 2, rota: 'lancamento' });
  const p = await preencher('01', '1', '');
  const inicio = Date.now();
  await p.click('button[name=lancar]');
  await p.waitForSelector('.situacao [data-envio="enviando"]');
  assert.ok(Date.now() - inicio < 1500, 'the answer never waits for the ERP');
  assert.match(await p.textContent('.situacao'), /Guardado; enviando ao ERP\.\.\./);
  await p.waitForSelector('.situacao [data-envio="enviado"]', { timeout: 20000 });
  const { ref, doc } = await linhaCom(p, 'enviado');
  const erp = (await ctx.sim.estado()).estoque[ref];
  assert.equal(erp.aplicado, 1);
  assert.equal(erp.recebido, 1);
  assert.match(await p.textContent('.situacao'), new RegExp(`doc ${doc}`));
  assert.deepEqual(ctx.errosPagina, []);
});

test('digitacao ambigua e recusada antes de lancar', async () => {
  const p = await preencher('01', '', '10.5');
  await p.waitForFunction(() => document.querySelector('.conversao').textContent.includes('ambigua'));
  await p.click('button[name=lancar]');
  await p.waitForSelector('[data-campo="qtd"].campo-erro');
  assert.match(await p.textContent('.msg-campo'), /Quantidade '10\.5' ambigua/);
});

test('lancamento com o ERP fora do ar fica na fila e sai no envio da fila', async () => {
  await ctx.sim.parar();
  const p = await preencher('01', '', '4');
  await p.click('button[name=lancar]');
  await p.waitForSelector('.situacao [data-envio="na_fila"]');
  // Calm and in Portuguese: the entry is safe in the queue, nothing for the operator to fix.
  assert.match(await p.textContent('.situacao'), /4 maco\(s\) guardado; sera enviado quando o ERP voltar\./);
  assert.equal(await p.$('.situacao .erro-texto'), null);
  const { ref, doc } = await linhaCom(p, 'pendente');
  assert.equal(doc, '-');

  await ctx.sim.iniciar();
  await p.click('button[name=enviar-fila]');
  await p.waitForSelector(`tr[data-ref="${ref}"][data-status="enviado"]`);
  const erp = (await ctx.sim.estado()).estoque[ref];
  assert.equal(erp.aplicado, 1);
  assert.equal(erp.corpo.qtd, 4);
  assert.equal(await p.textContent(`tr[data-ref="${ref}"] .doc`), erp.doc);
  assert.deepEqual(ctx.errosPagina, []);
});

// Words (and numbers, dates, document numbers) of `seletor` that the layout split over two lines, and how far the
// widest element sticks out of its box.
async function medirLista(p, seletor) {
  return p.$eval(seletor, (raiz) => {
    const partidas = [];
    const andar = document.createTreeWalker(raiz, NodeFilter.SHOW_TEXT);
    for (let n = andar.nextNode(); n; n = andar.nextNode()) {
      for (const m of n.textContent.matchAll(/\S+/g)) {
        const r = document.createRange();
        r.setStart(n, m.index);
        r.setEnd(n, m.index + m[0].length);
        const linhas = new Set([...r.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
        if (linhas.size > 1) partidas.push(m[0]);
      }
    }
    const caixa = raiz.getBoundingClientRect();
    const sobra = Math.max(0, ...[...raiz.querySelectorAll('*')].map((e) => e.getBoundingClientRect().right - caixa.right));
    return { partidas, sobra, largura: raiz.scrollWidth - raiz.clientWidth };
  });
}

test('lista na janela minima com o texto maior: nada partido, erro dobrado, mais novo primeiro, sem reimprimir estornado', async () => {
  // One entry reversed, one failed with the transport's long text.
  const enviado = (await ctx.chamar('list_pendentes')).itens.find((i) => i.status === 'enviado');
  assert.equal((await ctx.chamar('estornar', { ref: enviado.ref })).ok, true);
  await ctx.sim.parar();
  try {
    const r = await ctx.chamar('enfileirar_estoque', { armazem: '01', cod: '299', caixas: '', macos: '1234,5', estufa: '',
      confirmado: true });
    assert.equal(r.ok, true, JSON.stringify(r));
    // The background post meets the ERP down before it comes back.
    for (let i = 0; i < 200; i++) {
      const item = (await ctx.chamar('list_pendentes')).itens.find((x) => x.ref === r.ref);
      if (item.erro) break;
      await new Promise((ok) => setTimeout(ok, 50));
    }
  } finally {
    await ctx.sim.iniciar();
  }
  await ctx.chamar('save_config', { texto: 'muito_grande' });
  const p = await ctx.abrir();
  await p.setViewportSize({ width: 760, height: 440 });
  try {
    await p.click('.menu-item[data-tela="estoque"]');
    await p.waitForSelector('table.lancamentos tbody tr[data-status="pendente"]');
    await p.$eval('.lista-lancamentos', (l) => l.scrollIntoView());
    if (process.env.ETIQUETA_CAPTURAS) await p.screenshot({ path: `${process.env.ETIQUETA_CAPTURAS}/telas-estoque-lista-760x440.png` });
    const medida = await medirLista(p, '.lista-lancamentos');
    assert.deepEqual(medida.partidas, [], 'palavras partidas no meio');
    assert.ok(medida.sobra <= 1 && medida.largura <= 1, `lista sai ${medida.sobra}px da caixa`);

    const { itens } = await ctx.chamar('list_pendentes');
    const esperada = [...itens].sort((a, b) => b.criado_em.localeCompare(a.criado_em)).map((i) => i.ref);
    assert.deepEqual(await p.$$eval('table.lancamentos tbody tr', (trs) => trs.map((tr) => tr.dataset.ref)), esperada);

    const erro = 'tr[data-status="pendente"]';
    assert.equal(await p.textContent(`${erro} .doc`), '-');
    assert.equal(await p.$(`${erro} .erro-texto`), null, 'waiting is not red');
    assert.equal(await p.isVisible(`${erro} .erro-dobrado summary`), true);
    assert.equal(await p.isVisible(`${erro} .erro-texto-longo`), false, 'o motivo fica dobrado');
    await p.click(`${erro} .erro-dobrado summary`);
    assert.equal(await p.textContent(`${erro} .erro-texto-longo`), 'Sem conexao com o ERP.');
    assert.equal(await p.isVisible(`${erro} .erro-texto-longo`), true);

    const acoes = await p.$$eval('table.lancamentos tbody tr', (trs) => Object.fromEntries(trs.map((tr) => [tr.dataset.status,
      [...tr.querySelectorAll('button')].map((b) => b.name)])));
    assert.deepEqual(acoes.estornado, [], 'estornado nao se reimprime');
    assert.deepEqual(acoes.pendente, ['reimprimir']);
  } finally {
    await p.setViewportSize({ width: 1100, height: 700 });
    await ctx.chamar('save_config', { texto: 'normal' });
  }
  assert.deepEqual(ctx.errosPagina, []);
});
