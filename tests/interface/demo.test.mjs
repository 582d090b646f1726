// The demo's catalogue (scripts/catalogo-demo over the simulator's sample farm): after a sync, every product code
// fits the label lot and every preparer code the QR payload, so a label previews and a stock entry posts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { iniciar } from './fixture.mjs';

const RAIZ = join(import.meta.dirname, '..', '..');
let ctx;
let pasta;
before(async () => {
  pasta = mkdtempSync(join(tmpdir(), 'catalogo-demo-'));
  const arquivo = join(pasta, 'catalogo.json');
  execFileSync(join(RAIZ, 'scripts', 'catalogo-demo'), [arquivo]);
  ctx = await iniciar({ config: { unidade_fixa: '01', unidade_fixa_nome: 'FAZENDA SEDE' } });
  await ctx.sim.controle('/_sim/catalogo', JSON.parse(readFileSync(arquivo, 'utf8')));
  const s = await ctx.chamar('sincronizar');
  assert.equal(s.ok, true, JSON.stringify(s));
});
after(async () => {
  if (ctx) await ctx.parar();
  rmSync(pasta, { recursive: true, force: true });
});

test('codigos do catalogo da demonstracao cabem no lote e no QR', async () => {
  // A search answers one screen of products at most: the codes are read from the catalogue the sync took whole.
  const catalogo = JSON.parse(readFileSync(join(pasta, 'catalogo.json'), 'utf8'));
  const produtos = catalogo.produtos.filter((p) => !p.tipo || p.tipo === 'PA');
  assert.ok(produtos.length > 100, `${produtos.length} produtos`);
  assert.equal((await ctx.chamar('get_contexto')).counts.produtos, produtos.length);
  const longos = produtos.filter((p) => p.cod.replace(/[^0-9A-Za-z]/g, '').length > 7).map((p) => p.cod);
  assert.deepEqual(longos, []);
  const preparadores = (await ctx.chamar('list_preparadores')).itens;
  assert.deepEqual(preparadores.filter((p) => p.cod.length > 4).map((p) => p.cod), []);
  // Every variety still lists products that exist after the codes were rewritten.
  const variedades = (await ctx.chamar('list_variedades')).itens;
  const tamanhos = await ctx.chamar('list_tamanhos', { variedade: variedades[0].cod });
  assert.ok(tamanhos.ok && tamanhos.itens.length > 0, JSON.stringify(tamanhos));
});

test('etiqueta de um produto da demonstracao tem previa e o estoque aceita o lancamento', async () => {
  const [produto] = (await ctx.chamar('buscar_produtos', { termo: 'ROSA FREEDOM', limite: 1 })).itens;
  const [estufa] = (await ctx.chamar('list_estufas', { produto: produto.cod })).itens;
  const [preparador] = (await ctx.chamar('list_preparadores')).itens;
  const hoje = new Date();
  const dtfab = [hoje.getDate(), hoje.getMonth() + 1].map((n) => String(n).padStart(2, '0')).join('/') + '/' + hoje.getFullYear();
  const previa = await ctx.chamar('preparar_etiqueta',
    { cod: produto.cod, dtfab, qtd_etq: '1', estufa: estufa.cod, oper_cod: preparador.cod });
  assert.equal(previa.ok, true, JSON.stringify(previa).slice(0, 300));
  assert.match(previa.preview_png, /^data:image\/png;base64,/);
  const [armazem] = (await ctx.chamar('list_armazens')).itens;
  const lanc = await ctx.chamar('enfileirar_estoque', { armazem: armazem.cod, cod: produto.cod, caixas: '1', macos: '' });
  assert.equal(lanc.ok, true, JSON.stringify(lanc));
});
