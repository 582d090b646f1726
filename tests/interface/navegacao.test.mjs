// The shell around the screens: every screen usable at the window's minimum size, a quick tap on another menu item
// while a screen is still loading, and the header following the catalogue and queue state without a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciar } from './fixture.mjs';

let ctx;
before(async () => {
  ctx = await iniciar({ config: { unidade_fixa: '01', unidade_fixa_nome: 'FAZENDA SEDE' } });
});
after(async () => { if (ctx) await ctx.parar(); });

test('cabecalho mostra a sincronizacao feita pela tela sem recarregar a pagina', async () => {
  const p = await ctx.abrir('ajustes');
  assert.match(await p.textContent('#status'), /Sinc\.: nunca/);
  await p.click('button[name=sincronizar]');
  await p.waitForFunction(() => /Sinc\.: \d{2}\/\d{2}\/\d{4} \d{2}:\d{2}/.test(document.getElementById('status').textContent));
});

test('toque rapido em outra tela enquanto a primeira carrega mostra so a ultima', async () => {
  // The first screen's module arrives late, after the operator already chose another one.
  await ctx.pagina.route('**/telas/etiqueta.js', async (rota) => {
    await new Promise((r) => setTimeout(r, 800));
    await rota.continue();
  });
  try {
    const p = await ctx.abrir('suporte');
    await p.waitForTimeout(1500);
    const titulos = await p.$$eval('#tela h1', (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(titulos, ['Suporte']);
    assert.equal(await p.$$eval('#tela .corpo-tela', (c) => c.length), 1);
  } finally {
    await ctx.pagina.unroute('**/telas/etiqueta.js');
  }
});

test('na janela minima todas as telas cabem na largura e todo o menu fica visivel', async () => {
  const p = await ctx.abrir();
  await p.setViewportSize({ width: 760, height: 440 });
  try {
    const telas = await p.$$eval('.menu-item', (bs) => bs.map((b) => b.dataset.tela));
    for (const tela of telas) {
      await p.click(`.menu-item[data-tela="${tela}"]`);
      await p.waitForSelector(`#tela[data-tela="${tela}"] .corpo-tela`);
      await p.waitForTimeout(300);
      const medida = await p.evaluate(() => ({
        pagina: document.documentElement.scrollWidth, janela: document.documentElement.clientWidth,
        fora: [...document.querySelectorAll('.menu-item')].filter((b) => b.getBoundingClientRect().right > innerWidth).map((b) => b.textContent),
        topo: document.querySelector('.topo').getBoundingClientRect().height,
      }));
      assert.ok(medida.pagina <= medida.janela, `${tela}: pagina ${medida.pagina}px numa janela de ${medida.janela}px`);
      assert.deepEqual(medida.fora, [], `${tela}: itens do menu fora da tela`);
      assert.ok(medida.topo < 440 / 4, `${tela}: cabecalho ocupa ${medida.topo}px`);
    }
  } finally {
    await p.setViewportSize({ width: 1100, height: 700 });
  }
  assert.deepEqual(ctx.errosPagina, []);
});
