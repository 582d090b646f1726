// The supervisor decides the destructive actions: reversing a stock entry, resending or discarding stuck entries and
// records, deleting a production record. Each is refused without the supervisor's unlock, done with it, and logged
// with what it did; on screen the password is asked in place, and the questions before them answer "no" by default.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { iniciar } from './fixture.mjs';

const SENHA = 'chefe-1234';
const BLOQUEADO = { ok: false, erro: 'Digite a senha do supervisor para continuar.', campo: 'desbloqueio' };

let ctx;
before(async () => {
  ctx = await iniciar({ config: { unidade_fixa: '01' } });
  // The sample farm plus one product whose code fits a stock entry's lot.
  const catalogo = JSON.parse(readFileSync(join(import.meta.dirname, '..', '..', 'tools', 'erp-simulador', 'catalogo-exemplo.json'), 'utf8'));
  catalogo.produtos.push({ cod: '299', desc: 'ROSA TESTE 40CM C06', um: 'MC', segum: 'CX', qtd_conv: 6, dias_val: 15,
    rastro: 'L', qtd_maco: 20, tam_haste: 40, grupo: '0017', tipo: 'PA' });
  catalogo.armazens = [{ cod: '01', desc: 'ARMAZEM PRINCIPAL' }];
  await ctx.sim.controle('/_sim/catalogo', catalogo);
  const s = await ctx.chamar('sincronizar');
  assert.equal(s.ok, true, JSON.stringify(s));
  const c = await ctx.chamar('save_config', { senha_relatorios_nova: SENHA });
  assert.equal(c.ok, true, JSON.stringify(c));
});
after(async () => { if (ctx) await ctx.parar(); });

// Resolves once `condicao()` holds (the ERP may receive a post after the screen answered); fails after 10 s.
async function ateQue(condicao, descricao) {
  const limite = Date.now() + 10000;
  while (!(await condicao())) {
    if (Date.now() > limite) assert.fail('nao aconteceu: ' + descricao);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const lancar = (macos) => ctx.chamar('enfileirar_estoque', { armazem: '01', cod: '299', caixas: '', macos, estufa: '' });
const apontar = () => ctx.chamar('registrar_apontamento', { variedade: 'V0001', tam: '40', estufa: '01',
  oper_cod: '000001', macos: '3', hastes_maco: '20' });
const desbloqueio = async () => (await ctx.chamar('validar_senha_relatorios', { senha: SENHA })).desbloqueio;
const estoque = async (ref) => (await ctx.chamar('list_pendentes')).itens.find((i) => i.ref === ref);
const aponts = async () => (await ctx.chamar('list_aponts_pendentes')).itens;
const log = () => readFileSync(join(ctx.pastaApp, 'logs', 'etiqueta.log'), 'utf8');

test('cada acao destrutiva e recusada sem o desbloqueio do supervisor e feita com ele, com registro no log', async () => {
  const enviado = await lancar('2');
  await ateQue(async () => (await estoque(enviado.ref)).status === 'enviado', 'lancamento enviado');
  // A new stock entry the ERP refuses is refused for good, waiting for the supervisor (nothing resends it).
  const novoTravado = async (macos) => {
    await ctx.sim.falha({ tipo: 'erro_negocio', rota: 'lancamento' });
    const { ref } = await lancar(macos);
    await ateQue(async () => (await estoque(ref)).status === 'recusado', `lancamento ${ref} recusado`);
    return ref;
  };
  const travado1 = { ref: await novoTravado('3') };
  await novoTravado('4');
  const gravado = await apontar();
  assert.equal(gravado.ok, true, JSON.stringify(gravado));
  await ateQue(async () => (await ctx.chamar('list_historico', { dias: 1 })).itens.length === 1, 'apontamento no ERP');
  const refGravado = (await ctx.chamar('list_historico', { dias: 1 })).itens[0].ref;
  await ctx.sim.falha({ tipo: 'erro_negocio', rota: 'apontamento' });
  await apontar();
  await ateQue(async () => (await aponts()).some((a) => a.status === 'recusado'), 'apontamento recusado');
  const refApontTravado = (await aponts()).find((a) => a.status === 'recusado').ref;

  const casos = [
    { nome: 'estornar', arg: { ref: enviado.ref },
      feito: async () => (await ctx.sim.estado()).estornos[enviado.ref] === 1,
      registro: `Supervisor: estornado ref=${enviado.ref}` },
    { nome: 'reprocessar_travados', arg: {},
      // Back in the queue: the watcher may already be posting it.
      feito: async () => (await estoque(travado1.ref)).status !== 'recusado',
      registro: 'Supervisor: 2 lancamento(s) travado(s) de volta na fila' },
    { nome: 'reprocessar_aponts_travados', arg: {},
      feito: async () => (await aponts()).find((a) => a.ref === refApontTravado)?.status !== 'recusado',
      registro: `Supervisor: 1 apontamento(s) travado(s) de volta na fila: ${refApontTravado}` },
    { nome: 'excluir_apontamento', arg: { ref: refGravado },
      feito: async () => (await ctx.sim.estado()).exclusoes.includes(refGravado),
      registro: `Supervisor: apontamento excluido ref=${refGravado}` },
  ];
  for (const c of casos) {
    for (const arg of [c.arg, { ...c.arg, desbloqueio: 'f'.repeat(64) }]) {
      assert.deepEqual(await ctx.chamar(c.nome, arg), BLOQUEADO, c.nome);
    }
    assert.equal(await c.feito(), false, `${c.nome} feito sem o supervisor`);
    const r = await ctx.chamar(c.nome, { ...c.arg, desbloqueio: await desbloqueio() });
    assert.equal(r.ok, true, `${c.nome}: ${JSON.stringify(r)}`);
    assert.equal(await c.feito(), true, c.nome);
    assert.ok(log().includes(c.registro), `${c.nome}: falta no log "${c.registro}"`);
  }

  // Discarding: the entries sent back go out, a new one is stuck, then refused, then done.
  await ctx.chamar('flush_estoque');
  await novoTravado('6');
  await ctx.chamar('flush_apontamentos');
  await ctx.sim.falha({ tipo: 'erro_negocio', rota: 'apontamento' });
  await apontar();
  await ateQue(async () => (await aponts()).some((a) => a.status === 'recusado'), 'apontamento recusado de novo');
  const presoEstoque = (await ctx.chamar('list_pendentes')).itens.find((i) => i.status === 'recusado');
  assert.ok(presoEstoque, 'um lancamento recusado de novo');
  for (const [nome, resta] of [
    ['descartar_travados', async () => (await ctx.chamar('list_pendentes')).itens.some((i) => i.status === 'recusado')],
    ['descartar_aponts_travados', async () => (await aponts()).some((a) => a.status === 'recusado')],
  ]) {
    assert.deepEqual(await ctx.chamar(nome, {}), BLOQUEADO, nome);
    assert.equal(await resta(), true, `${nome} feito sem o supervisor`);
    const r = await ctx.chamar(nome, { desbloqueio: await desbloqueio() });
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.equal(r.n, 1, nome);
    assert.equal(await resta(), false, nome);
  }
  assert.ok(log().includes(`Supervisor: 1 lancamento(s) travado(s) descartado(s), nao irao ao ERP: ${presoEstoque.ref}`));
  assert.ok(log().includes('Supervisor: 1 apontamento(s) travado(s) descartado(s), nao irao ao ERP:'));
});

test('na tela: pergunta com o foco em Cancelar, Escape e Enter cancelam, a senha e pedida no lugar e o estorno sai', async () => {
  const novo = await lancar('5');
  await ateQue(async () => (await estoque(novo.ref)).status === 'enviado', 'lancamento enviado');
  const p = await ctx.abrir('estoque');
  const estornar = `tr[data-ref="${novo.ref}"] button[name=estornar]`;
  await p.click(estornar);
  await p.waitForSelector('.confirmacao .pergunta');
  assert.equal(await p.evaluate(() => document.activeElement.name), 'cancelar', 'o foco fica no botao seguro');
  await p.keyboard.press('Escape');
  await p.waitForSelector('.confirmacao', { state: 'hidden' });

  await p.click(estornar);
  await p.waitForSelector('.confirmacao .pergunta');
  await p.keyboard.press('Enter');
  await p.waitForSelector('.confirmacao', { state: 'hidden' });
  assert.equal((await ctx.sim.estado()).estornos[novo.ref], undefined, 'Escape e Enter nao estornam');

  await p.click(estornar);
  await p.click('.confirmacao button[name=confirmar]');
  await p.waitForSelector('.senha-area form.senha-supervisor input[name=senha]');
  assert.match(await p.textContent('.senha-area'), /Digite a senha do supervisor para continuar\./);
  await p.keyboard.press('Escape');
  await p.waitForSelector('.situacao .erro-texto');
  assert.equal(await p.$('.senha-area form'), null, 'Escape fecha o pedido de senha');
  assert.equal((await ctx.sim.estado()).estornos[novo.ref], undefined);

  await p.click(estornar);
  await p.click('.confirmacao button[name=confirmar]');
  await p.fill('.senha-area input[name=senha]', SENHA);
  await p.press('.senha-area input[name=senha]', 'Enter');
  await p.waitForSelector(`tr[data-ref="${novo.ref}"][data-status="estornado"]`);
  assert.equal((await ctx.sim.estado()).estornos[novo.ref], 1);
  assert.deepEqual(ctx.errosPagina, []);
});

test('no historico a exclusao pede a senha do supervisor no lugar', async () => {
  assert.equal((await apontar()).ok, true);
  await ateQue(async () => (await ctx.chamar('list_historico', { dias: 1 })).itens.length > 0, 'apontamento no historico');
  const antes = (await ctx.sim.estado()).exclusoes.length;
  const p = await ctx.abrir('historico');
  await p.waitForSelector('.hist-lista tbody tr');
  await p.locator('.hist-lista button[name=apagar]').first().click();
  await p.locator('.hist-lista button[name=apagar]').first().click();
  await p.waitForSelector('.senha-area input[name=senha]');
  await p.fill('.senha-area input[name=senha]', SENHA);
  await p.click('.senha-area button[name=entrar]');
  await p.waitForFunction(() => [...document.querySelectorAll('.aviso')].some((a) => /excluido/i.test(a.textContent)));
  assert.equal((await ctx.sim.estado()).exclusoes.length, antes + 1);
});

test('lancamento acima do limite do supervisor pergunta antes, com os numeros; Escape nao lanca', async () => {
  const noErp = async () => Object.keys((await ctx.sim.estado()).estoque).length;
  const antes = await noErp();
  const p = await ctx.abrir('estoque');
  await p.fill('input[name=termo]', '299');
  await p.click('.resultados-produto .cartao[data-valor="299"]');
  await p.fill('input[name=caixas]', '1.000');
  await p.click('button[name=lancar]');
  await p.waitForSelector('.confirmacao .pergunta');
  assert.equal(await p.textContent('.confirmacao .pergunta'),
    'Lancamento grande: 1.000 caixas (6.000 macos), acima do limite de 200 caixas. Lancar mesmo assim?');
  assert.equal(await p.evaluate(() => document.activeElement.name), 'cancelar');
  await p.keyboard.press('Escape');
  await p.waitForSelector('.confirmacao', { state: 'hidden' });
  assert.equal(await noErp(), antes, 'nada lancado sem o sim');

  await p.click('button[name=lancar]');
  await p.click('.confirmacao button[name=confirmar]');
  await p.waitForSelector('.situacao [data-envio]');
  assert.match(await p.textContent('.situacao'), /6\.000 maco\(s\)/);
  await ateQue(async () => (await noErp()) === antes + 1, 'lancamento grande no ERP');
  assert.ok(Object.values((await ctx.sim.estado()).estoque).some((e) => e.corpo.qtd === 6000));
});
