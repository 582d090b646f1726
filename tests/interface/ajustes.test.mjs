// Settings screen against a synchronised catalogue: the warehouse and hidden-product lists, the label size stored as
// numbers, and each save sending only its own fields.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciar } from './fixture.mjs';

let ctx;
before(async () => {
  ctx = await iniciar({ config: { unidade_fixa: '01', unidade_fixa_nome: 'FAZENDA SEDE' } });
  const s = await ctx.chamar('sincronizar');
  assert.equal(s.ok, true, JSON.stringify(s));
});
after(async () => { if (ctx) await ctx.parar(); });

// Waits until config.json holds `valor` under `chave` (saves answer before the toast is read).
async function esperarConfig(chave, valor) {
  for (let i = 0; i < 40; i++) {
    if (JSON.stringify(ctx.config()[chave]) === JSON.stringify(valor)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.deepEqual(ctx.config()[chave], valor, chave);
}

async function esperarAviso(p, trecho) {
  await p.waitForFunction((t) => [...document.querySelectorAll('.aviso')].some((a) => a.textContent.includes(t)), trecho);
}

test('armazens marcados restringem a tela de estoque; nenhum marcado volta a mostrar todos', async () => {
  const p = await ctx.abrir('ajustes');
  await p.check('input[name="armazem-02"]');
  await p.check('input[name="armazem-10"]');
  await p.click('button[name=salvar-armazens]');
  await esperarAviso(p, 'salva');
  assert.deepEqual(ctx.config().armazens_visiveis, ['02', '10']);
  assert.deepEqual((await ctx.chamar('list_armazens')).itens.map((a) => a.cod), ['02', '10']);

  const q = await ctx.abrir('ajustes');
  assert.equal(await q.isChecked('input[name="armazem-02"]'), true, 'marcacao salva aparece de novo');
  await q.uncheck('input[name="armazem-02"]');
  await q.uncheck('input[name="armazem-10"]');
  await q.click('button[name=salvar-armazens]');
  await esperarAviso(q, 'salva');
  assert.deepEqual(ctx.config().armazens_visiveis, []);
  assert.equal((await ctx.chamar('list_armazens')).itens.length, (await ctx.chamar('list_armazens_all')).itens.length);
});

test('produto marcado como oculto sai da busca de produtos e continua marcado numa nova busca', async () => {
  const alvo = (await ctx.chamar('buscar_produtos', { termo: 'GYPSOFILA' })).itens[0].cod;
  const p = await ctx.abrir('ajustes');
  await p.fill('input[name=termo_ocultos]', 'GYPSOFILA');
  await p.waitForSelector(`input[name="oculto-${alvo}"]`);
  await p.check(`input[name="oculto-${alvo}"]`);
  await p.fill('input[name=termo_ocultos]', 'ROSA');
  await p.waitForSelector(`input[name="oculto-${alvo}"]`, { state: 'detached' });
  await p.click('button[name=salvar-ocultos]');
  await esperarAviso(p, 'salva');
  assert.deepEqual(ctx.config().produtos_ocultos, [alvo]);
  const busca = await ctx.chamar('buscar_produtos', { termo: 'GYPSOFILA' });
  assert.ok(!busca.itens.some((i) => i.cod === alvo), 'oculto nao aparece na busca');

  const q = await ctx.abrir('ajustes');
  await q.fill('input[name=termo_ocultos]', alvo);
  await q.waitForSelector(`input[name="oculto-${alvo}"]`);
  assert.equal(await q.isChecked(`input[name="oculto-${alvo}"]`), true);
  assert.match(await q.textContent('.ocultos-atuais'), new RegExp(alvo));
  await ctx.chamar('save_config', { produtos_ocultos: [] });
});

test('tamanho da etiqueta vira numero; valor invalido aponta o campo e nada e salvo', async () => {
  const p = await ctx.abrir('ajustes');
  // '60': a number the page accepts, refused by the program (the label's text column would not fit).
  // The saves the page sends, counted in the page: a refused value is judged once every save sent has its answer.
  await p.evaluate(() => {
    const contagem = { enviados: 0, pendentes: 0 };
    window.__salvamentos = contagem;
    const original = window.fetch;
    window.fetch = async (...args) => {
      const salvar = String(args[0]).endsWith('/api/save_config');
      if (salvar) { contagem.enviados++; contagem.pendentes++; }
      try { return await original(...args); } finally { if (salvar) contagem.pendentes--; }
    };
  });
  // [typed, stored value or null when refused, saves sent for it]
  const casos = [['101,5', 101.5, 1], ['abc', null, 0], ['120', 120, 1], ['60', null, 1], ['5', null, 0], ['', null, 0]];
  for (const [digitado, esperado, envios] of casos) {
    const antes = ctx.config().label_w_mm;
    const enviadosAntes = await p.evaluate(() => window.__salvamentos.enviados);
    await p.fill('input[name=label_w_mm]', digitado);
    await p.click('button[name=salvar-rotulo]');
    if (esperado === null) {
      await p.waitForSelector('[data-secao=rotulo] .msg-campo');
      assert.equal(await p.evaluate(() => document.activeElement.name), 'label_w_mm', digitado);
      await p.waitForFunction(() => window.__salvamentos.pendentes === 0);
      assert.equal(await p.evaluate(() => window.__salvamentos.enviados) - enviadosAntes, envios, `envios de "${digitado}"`);
      assert.equal(ctx.config().label_w_mm, antes, `"${digitado}" nao pode ser salvo`);
    } else {
      await esperarConfig('label_w_mm', esperado);
      await p.waitForSelector('[data-secao=rotulo] .msg-campo', { state: 'detached', timeout: 3000 });
    }
  }
  await ctx.chamar('save_config', { label_w_mm: 100.0 });
});

test('salvar a estacao nao envia a senha digitada na area de senha', async () => {
  const p = await ctx.abrir('ajustes');
  await p.fill('input[name=senha_relatorios_nova]', 'segredo1');
  await p.fill('input[name=operador_nome]', 'Joana');
  await p.click('button[name=salvar-geral]');
  await esperarAviso(p, 'salva');
  assert.equal(ctx.config().operador_nome, 'Joana');
  assert.equal(ctx.config().senha_relatorios_hash, '', 'a senha so muda pelo botao da senha');
  assert.equal(await p.inputValue('input[name=senha_relatorios_nova]'), 'segredo1');
});

test('com senha de supervisor a tela pede a senha antes; nova senha digitada duas vezes', async () => {
  assert.equal((await ctx.chamar('save_config', { senha_relatorios_nova: '4321' })).ok, true);
  try {
    const p = await ctx.abrir('ajustes');
    await p.waitForSelector('form.senha-supervisor input[name=senha]');
    assert.equal(await p.$('[data-secao="geral"]'), null, 'nada das configuracoes antes da senha');
    await p.fill('input[name=senha]', '0000');
    await p.click('button[name=entrar]');
    await p.waitForSelector('.msg-campo');
    assert.equal(await p.textContent('.msg-campo'), 'Senha incorreta.');
    await p.fill('input[name=senha]', '4321');
    await p.click('button[name=entrar]');
    await p.waitForSelector('input[name=operador_nome]');
    await p.fill('input[name=operador_nome]', 'Supervisora');
    await p.click('button[name=salvar-geral]');
    await esperarConfig('operador_nome', 'Supervisora');

    // A new password that differs in its repetition is refused at the repetition, and nothing changes.
    const hash = ctx.config().senha_relatorios_hash;
    await p.fill('input[name=senha_relatorios_atual]', '4321');
    await p.fill('input[name=senha_relatorios_nova]', 'abcd');
    await p.fill('input[name=senha_relatorios_repetida]', 'abce');
    await p.click('button[name=salvar-senha]');
    await p.waitForSelector('.msg-campo');
    assert.equal(await p.textContent('.msg-campo'), 'As duas senhas digitadas nao conferem.');
    assert.equal(await p.evaluate(() => document.activeElement.name), 'senha_relatorios_repetida');
    assert.equal(ctx.config().senha_relatorios_hash, hash);
    await p.fill('input[name=senha_relatorios_repetida]', 'abcd');
    await p.click('button[name=salvar-senha]');
    await p.waitForFunction((h) => document.querySelector('.senha-situacao').textContent === 'Ha uma senha definida.', hash);
    for (let i = 0; i < 40 && ctx.config().senha_relatorios_hash === hash; i++) await new Promise((r) => setTimeout(r, 50));
    assert.notEqual(ctx.config().senha_relatorios_hash, hash);
    // The fresh unlock the change answered keeps the screen working.
    await p.fill('input[name=operador_nome]', 'Supervisora 2');
    await p.click('button[name=salvar-geral]');
    await esperarConfig('operador_nome', 'Supervisora 2');
    assert.deepEqual(ctx.errosPagina, []);
  } finally {
    const v = await ctx.chamar('validar_senha_relatorios', { senha: 'abcd' });
    const atual = v.ok ? 'abcd' : '4321';
    const d = v.ok ? v : await ctx.chamar('validar_senha_relatorios', { senha: atual });
    await ctx.chamar('save_config', { senha_relatorios_atual: atual, senha_relatorios_remover: true, desbloqueio: d.desbloqueio });
  }
});
