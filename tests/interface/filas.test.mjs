// Queues that drain by themselves: with the ERP down a stock entry is kept and reported calmly, the header shows the
// ERP offline; when the ERP answers again the background watcher sends the entry without a tap and the header turns
// online.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciar } from './fixture.mjs';

const CATALOGO = {
  produtos: [{ cod: '299', desc: 'ROSA TESTE 40CM C06', um: 'MC', segum: 'CX', qtd_conv: 6, dias_val: 15, rastro: 'L',
    qtd_maco: 20, tam_haste: 40, grupo: '0017', tipo: 'PA' }],
  unidades: [{ cod: '01', desc: 'FAZENDA SEDE' }],
  estufas: [{ cod: '01', desc: 'ESTUFA 1', coduni: '01' }],
  armazens: [{ cod: '01', desc: 'ARMAZEM PRINCIPAL' }],
  preparadores: [],
  variedades: [],
  grupos_manuais: [],
};

let ctx;
before(async () => {
  ctx = await iniciar({ config: { unidade_fixa: '01' }, vigiaMs: 300 });
  await ctx.sim.controle('/_sim/catalogo', CATALOGO);
  const r = await ctx.chamar('sincronizar');
  assert.equal(r.ok, true, JSON.stringify(r));
});
after(async () => { if (ctx) await ctx.parar(); });

test('lancamento guardado com o ERP fora do ar sai sozinho quando ele volta', async () => {
  await ctx.sim.parar();
  const p = await ctx.abrir('estoque');
  await p.setViewportSize({ width: 760, height: 440 });
  await p.click('[data-campo="armazem"] .cartao[data-valor="01"]');
  await p.fill('input[name=termo]', '299');
  await p.click('.resultados-produto .cartao[data-valor="299"]');
  await p.fill('input[name=macos]', '3');
  await p.click('button[name=lancar]');
  await p.waitForSelector('.situacao [data-envio="na_fila"]');
  assert.match(await p.textContent('.situacao'), /3 maco\(s\) guardado; sera enviado quando o ERP voltar\./);
  assert.equal(await p.$('.situacao .erro-texto'), null, 'nothing in red');
  assert.doesNotMatch(await p.textContent('.situacao'), /connect|resolve|Couldn/i, "no curl English");
  await p.waitForSelector('#status .erp-estado[data-erp="offline"]');
  if (process.env.ETIQUETA_CAPTURAS) await p.screenshot({ path: `${process.env.ETIQUETA_CAPTURAS}/filas-offline-760x440.png` });
  const ref = await p.$eval('table.lancamentos tbody tr', (tr) => tr.dataset.ref);

  await ctx.sim.iniciar();
  // No tap: the watcher resends, and the page follows.
  await p.waitForSelector(`tr[data-ref="${ref}"][data-status="enviado"]`, { timeout: 15000 });
  await p.waitForSelector('#status .erp-estado[data-erp="online"]');
  const erp = (await ctx.sim.estado()).estoque[ref];
  assert.equal(erp.aplicado, 1);
  assert.equal(erp.recebido, 1);
  assert.equal(await p.textContent(`tr[data-ref="${ref}"] .doc`), erp.doc);
  assert.deepEqual(ctx.errosPagina, []);
});
