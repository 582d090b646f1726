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
    // The late module is in the page (importing it again resolves once it is evaluated), and a task later every
    // continuation of the first screen's import has run: the first screen had its chance to draw itself.
    await p.evaluate(async () => { await import('./telas/etiqueta.js'); await new Promise((r) => setTimeout(r, 0)); });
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
      await p.waitForSelector(`#tela[data-tela="${tela}"] .corpo-tela[data-montada]`);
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

// The header's height and whether its parts sit on one row; the main action's box against the window, at the top
// of the page and scrolled to its end.
async function medirTela(p, acao) {
  return p.evaluate(async (sel) => {
    const topo = document.querySelector('.topo').getBoundingClientRect();
    const cabecalho = document.querySelector('.topo');
    const filhos = [...document.querySelectorAll('.topo > *, .menu-item')].filter((e) => e.getClientRects().length);
    const centros = new Set(filhos.map((e) => { const r = e.getBoundingClientRect(); return Math.round((r.top + r.bottom) / 2 / 8); }));
    const visivel = () => {
      const b = document.querySelector(sel);
      if (!b) return 'ausente';
      const r = b.getBoundingClientRect();
      if (r.top < cabecalho.getBoundingClientRect().bottom || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth) return `fora: ${Math.round(r.top)}-${Math.round(r.bottom)}`;
      const no = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      return b.contains(no) ? 'visivel' : 'coberto';
    };
    scrollTo(0, 0);
    const emCima = visivel();
    scrollTo(0, document.documentElement.scrollHeight);
    await new Promise((r) => requestAnimationFrame(r));
    const emBaixo = visivel();
    scrollTo(0, 0);
    return { altura: topo.height, linhas: centros.size, emCima, emBaixo };
  }, acao);
}

test('na janela minima com o texto maior a acao principal de cada tela fica visivel e o cabecalho numa linha fina', async () => {
  assert.equal((await ctx.chamar('sincronizar')).ok, true);
  await ctx.chamar('save_config', { texto: 'muito_grande' });
  const p = await ctx.abrir();
  await p.setViewportSize({ width: 760, height: 440 });
  const capturas = process.env.ETIQUETA_CAPTURAS;
  try {
    // Each screen with the steps that bring its main action on screen.
    const telas = [
      ['etiqueta', 'button[name=imprimir]', async () => {}],
      ['estoque', 'button[name=lancar]', async () => {}],
      ['apontamento', 'button[name=gravar]', async () => {
        for (const [passo, valor] of [[0, 'V0001'], [1, '01'], [2, '40'], [3, '000001']]) {
          await p.click(`.apont-passo[data-passo="${passo}"] .cartao[data-valor="${valor}"]`);
        }
        await p.fill('input[name=macos]', '3');
        await p.click('button[name=conferir]');
        await p.waitForSelector('button[name=gravar]');
      }],
    ];
    for (const [tela, acao, preparar] of telas) {
      await p.click(`.menu-item[data-tela="${tela}"]`);
      await p.waitForSelector(`#tela[data-tela="${tela}"] .corpo-tela[data-montada]`);
      await preparar();
      const m = await medirTela(p, acao);
      if (capturas) await p.screenshot({ path: `${capturas}/telas-${tela}-760x440.png` });
      assert.equal(m.linhas, 1, `${tela}: cabecalho em ${m.linhas} linhas`);
      assert.ok(m.altura <= 60, `${tela}: cabecalho com ${m.altura}px`);
      assert.equal(m.emCima, 'visivel', `${tela}: ${acao} no topo da pagina`);
      assert.equal(m.emBaixo, 'visivel', `${tela}: ${acao} no fim da pagina`);
    }
  } finally {
    await p.setViewportSize({ width: 1100, height: 700 });
    await ctx.chamar('save_config', { texto: 'normal' });
  }
  assert.deepEqual(ctx.errosPagina, []);
});
