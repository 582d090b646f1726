// Label screen: preview with the summary, a print refused at once while the spooler does not answer, a future date
// pointed at its field, a big job confirmed, the scanner's code-and-Enter, the preview dropped on any change, and
// dates typed without slashes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { iniciar, semWine } from './fixture.mjs';

let ctx;

function dataBr(deslocamentoDias) {
  const d = new Date();
  d.setDate(d.getDate() + deslocamentoDias);
  const dois = (n) => String(n).padStart(2, '0');
  return `${dois(d.getDate())}/${dois(d.getMonth() + 1)}/${d.getFullYear()}`;
}

// These cases stand on a spooler that cannot be reached, which Windows' own never is.
const SPOOLER_SEMPRE_RESPONDE = "o spooler do Windows sempre responde: fila que ele nao lista e recusada antes dos seriais";
const SEM_SERVICO = 'O servico de impressao nao responde: confira se ele esta ativo e tente de novo.';

before(async () => {
  // The program's spooler client points at a closed loopback port: the spooler does not answer, so a print is
  // refused before any serial is drawn.
  process.env.CUPS_SERVER = 'localhost:9';
  process.env.CUPS_SERVERROOT = mkdtempSync(join(tmpdir(), 'etiqueta-cups-cliente-'));
  ctx = await iniciar({ simulador: false, config: { unidade_fixa: '01', printer_name: 'Zebra_Linha', estacao_id: 'T1' } });
  // A small catalogue written straight into the store the program created at start.
  execFileSync('sqlite3', [join(ctx.pastaApp, 'cache.db'), `
    INSERT INTO produtos (cod, "desc", um, segum, qtd_conv, dias_val, rastro, qtd_maco, tam_haste, grupo)
      VALUES ('299', 'ROSA FREEDOM 60CM C10', 'MC', 'CX', 10, 10, 'L', 20, 60, '0017'),
             ('300', 'ROSA VENDELA 50CM C12', 'MC', 'CX', 12.5, 0, '', 20, 50, '0017');
    INSERT INTO unidades (cod, "desc") VALUES ('01', 'FAZENDA SEDE');
    INSERT INTO estufas (cod, "desc", coduni) VALUES ('00', 'CLASS', '01'), ('01', 'E1', '01'), ('02', 'E2', '01');
    INSERT INTO preparadores (cod, "desc", coduni, status) VALUES ('7', 'MARIA APARECIDA', '01', '1');`]);
});
after(async () => { if (ctx) await ctx.parar(); });

async function avisos(p) { return p.$$eval('.aviso', (as) => as.map((a) => a.textContent).join('\n')); }
async function esperarAviso(p, trecho) {
  await p.waitForFunction((t) => [...document.querySelectorAll('.aviso')].some((a) => a.textContent.includes(t)), trecho);
}

// Opens the screen and fills a complete request for product 299 (greenhouse `estufa`, none when empty).
async function preencher({ dtfab = dataBr(0), qtd = '1', estufa = '01' } = {}) {
  const p = await ctx.abrir('etiqueta');
  await p.fill('input[name=termo]', 'freedom');
  await p.click('.resultados-produto .cartao[data-valor="299"]');
  await p.waitForSelector('.estufas .cartao[data-valor="01"]');
  if (estufa) await p.click(`.estufas .cartao[data-valor="${estufa}"]`);
  await p.selectOption('select[name=oper_cod]', '7');
  await p.fill('input[name=dtfab]', dtfab);
  await p.fill('input[name=qtd_etq]', qtd);
  return p;
}

test('previa mostra a imagem e o resumo da etiqueta', async () => {
  const p = await preencher();
  await p.click('button[name=previsualizar]');
  await p.waitForSelector('img.imagem-previa');
  assert.match(await p.getAttribute('img.imagem-previa', 'src'), /^data:image\/png;base64,iVBOR/);
  const resumo = await p.textContent('.resumo');
  assert.match(resumo, /ROSA FREEDOM 60CM C10/);
  assert.match(resumo, /ESTUFA 01/);
  assert.match(resumo, /0007 MARIA APARECIDA/);
  assert.match(resumo, /FAZENDA SEDE/);
  assert.match(resumo, /EstacaoT1$/, 'codigo configurado, nao derivado');
  assert.deepEqual(ctx.errosPagina, []);
});

test('com o servico de impressao fora do ar a impressao e recusada na hora, sem seriais, e o foco volta ao produto', { skip: semWine(SPOOLER_SEMPRE_RESPONDE) }, async () => {
  const p = await preencher({ qtd: '2' });
  await p.waitForSelector('.estado-impressora[data-situacao="sem_servico"]');
  assert.equal(await p.textContent('.estado-impressora'), SEM_SERVICO);
  const inicio = Date.now();
  await p.click('button[name=imprimir]');
  await p.waitForSelector('.situacao .resultado-impressao.erro-texto');
  const levou = Date.now() - inicio;
  assert.equal(await p.textContent('.situacao .resultado-impressao'), SEM_SERVICO);
  assert.ok(levou < 3000, `recusa em ${levou} ms (bound generoso; o benchmark mede o segundo)`);
  assert.equal(await p.$('.situacao .seriais'), null, 'nenhum serial sorteado');
  await p.waitForFunction(() => document.activeElement && document.activeElement.name === 'termo');
  assert.equal(await p.getAttribute('button[name=imprimir]', 'disabled'), null);
  const r = await ctx.chamar('buscar_impressas', { dias: 1 });
  assert.deepEqual(r.itens, [], 'nada no diario');
});

test('data futura e recusada no proprio campo', async () => {
  const p = await preencher({ dtfab: dataBr(1) });
  await p.click('button[name=previsualizar]');
  await p.waitForSelector('.campo-erro');
  assert.equal(await p.textContent('.msg-campo'), 'A data de fabricacao nao pode ser futura.');
  assert.equal(await p.evaluate(() => document.activeElement.name), 'dtfab');
});

test('mais de 100 etiquetas: todos os campos conferidos antes da pergunta, que nomeia produto, data e quantidade', async () => {
  // Each broken request is answered at its field and no question is asked.
  const casos = [
    ['sem produto', { estufa: '01' }, async (p) => { await p.fill('input[name=termo]', 'x'); }, 'cod', 'Escolha um produto.'],
    ['sem estufa', { estufa: '' }, async () => {}, 'estufa', 'Selecione a estufa.'],
    ['data impossivel', { dtfab: '31/02/2026' }, async () => {}, 'dtfab', 'Data de fabricacao invalida (use dd/mm/aaaa).'],
  ];
  for (const [nome, opcoes, estragar, campo, msg] of casos) {
    const p = await preencher({ qtd: '101', ...opcoes });
    await estragar(p);
    await p.click('button[name=imprimir]');
    await p.waitForSelector('.msg-campo');
    assert.equal(await p.textContent('.msg-campo'), msg, nome);
    assert.equal(await p.$$eval('.campo-erro', (es) => es.map((e) => e.dataset.campo || e.name)[0]), campo, nome);
    assert.equal(await p.isVisible('.confirmacao'), false, `${nome}: nenhuma pergunta`);
  }

  const p = await preencher({ qtd: '101' });
  await p.click('button[name=imprimir]');
  await p.waitForSelector('.confirmacao:not([hidden])');
  assert.equal(await p.textContent('.confirmacao .pergunta'),
    `Imprimir 101 etiquetas de 299 - ROSA FREEDOM 60CM C10, data ${dataBr(0)}?`);
  await p.click('.confirmacao button[name=cancelar]');
  assert.equal(await p.$('.situacao .seriais'), null);
  assert.doesNotMatch(await avisos(p), /Imprimindo 101/);
});

test('produto vazio e recusado pela ponte com a mensagem de escolha, nao com a do cache', async () => {
  for (const cod of ['', '   ']) {
    for (const op of ['preparar_etiqueta', 'imprimir_etiqueta']) {
      const r = await ctx.chamar(op, { cod, dtfab: dataBr(0), qtd_etq: '1', estufa: '01', oper_cod: '7' });
      assert.deepEqual([r.ok, r.erro, r.campo], [false, 'Escolha um produto.', 'cod'], `${op} '${cod}'`);
    }
  }
});

test('leitor de codigo: codigo e Enter escolhem o produto, digitar de novo desfaz a escolha', async () => {
  const p = await ctx.abrir('etiqueta');
  const escolhido = () => p.textContent('.produto-escolhido');
  await p.click('input[name=termo]');
  // Two products answer "rosa": Enter chooses neither.
  await p.keyboard.type('rosa');
  await p.keyboard.press('Enter');
  await p.waitForSelector('.resultados-produto .cartao[data-valor="300"]');
  assert.equal(await escolhido(), 'Nenhum produto escolhido.');
  // A scanner types the code and Enter without waiting for the search to answer.
  await p.fill('input[name=termo]', '');
  await p.keyboard.type('300\n');
  await p.waitForSelector('.produto-escolhido:not(.vazio)');
  assert.equal(await escolhido(), '300 ROSA VENDELA 50CM C12');
  assert.equal(await p.inputValue('input[name=termo]'), '', 'campo pronto para a proxima leitura');
  const tamanho = await p.$eval('.produto-escolhido', (e) => parseFloat(getComputedStyle(e).fontSize) / parseFloat(getComputedStyle(document.body).fontSize));
  assert.ok(tamanho >= 1.3, `produto escolhido em destaque (${tamanho}x)`);
  // The next scan starts: the previous product is no longer in force, even before any answer.
  await p.keyboard.type('2');
  assert.equal(await escolhido(), 'Nenhum produto escolhido.');
  await p.keyboard.type('99\n');
  await p.waitForFunction(() => document.querySelector('.produto-escolhido .produto-cod')?.textContent === '299');
  assert.deepEqual(ctx.errosPagina, []);
});

test('qualquer mudanca de produto, data, estufa, preparador ou quantidade tira a previa', async () => {
  const mudancas = [
    ['produto', (p) => p.fill('input[name=termo]', 'vendela')],
    ['data', (p) => p.fill('input[name=dtfab]', dataBr(-1))],
    ['estufa', (p) => p.click('.estufas .cartao[data-valor="02"]')],
    ['preparador', (p) => p.selectOption('select[name=oper_cod]', '')],
    ['quantidade', (p) => p.fill('input[name=qtd_etq]', '2')],
  ];
  for (const [nome, mudar] of mudancas) {
    const p = await preencher();
    await p.click('button[name=previsualizar]');
    await p.waitForSelector('img.imagem-previa');
    await mudar(p);
    assert.equal(await p.$('.previa img, .previa .resumo'), null, `${nome}: a previa saiu`);
  }
});

test('data digitada sem barras vira dd/mm/aaaa; o teclado da data tem barra', async () => {
  const p = await preencher();
  assert.equal(await p.getAttribute('input[name=dtfab]', 'inputmode'), 'tel');
  const [dia, mes, ano] = dataBr(0).split('/');
  const casos = [
    [`${dia}${mes}${ano}`, dataBr(0)],
    [`${dia}.${mes}.${ano}`, dataBr(0)],
    [`${dia}-${mes}-${ano}`, dataBr(0)],
    [`${ano}${mes}${dia}`, `${ano}${mes}${dia}`],  // year first: left for the program, which reads it so
  ];
  for (const [digitado, noCampo] of casos) {
    await p.fill('input[name=dtfab]', digitado);
    await p.press('input[name=dtfab]', 'Tab');
    assert.equal(await p.inputValue('input[name=dtfab]'), noCampo, digitado);
    await p.click('button[name=previsualizar]');
    await p.waitForSelector('.previa .resumo');
    assert.match(await p.textContent('.previa .resumo'), new RegExp(`Fabricacao${dataBr(0)}`), digitado);
  }
});

test('ajustes da impressora: modo e imagem do ZPL salvos, verificacao sem fila listada', { skip: semWine(SPOOLER_SEMPRE_RESPONDE) }, async () => {
  const p = await ctx.abrir('ajustes');
  const secao = '[data-secao="impressoras"]';
  await p.waitForSelector(`${secao} select[name=print_mode]`);
  assert.match(await p.textContent(`${secao} select[name=printer_name]`), /Zebra_Linha \(nao encontrada\)/);
  assert.equal(await p.inputValue(`${secao} select[name=zpl_grafico]`), 'hex', 'sem compressao ate a fazenda testar');
  await p.selectOption(`${secao} select[name=print_mode]`, 'raw');
  await p.selectOption(`${secao} select[name=zpl_grafico]`, 'z64');
  await p.click(`${secao} button[name=salvar-impressora]`);
  await esperarAviso(p, 'Configuracao salva');
  assert.equal(ctx.config().print_mode, 'raw');
  assert.equal(ctx.config().zpl_grafico, 'z64');
  assert.equal(ctx.config().printer_name, 'Zebra_Linha');
  // With no queue listed at all the check cannot say otherwise and accepts the configured name.
  await p.click(`${secao} button[name=testar-impressora]`);
  await p.waitForFunction((s) => document.querySelector(s + ' .resultado-impressora').textContent.includes('encontrada'), secao);
  assert.match(await p.textContent(`${secao} .resultado-impressora`), /^Impressora 'Zebra_Linha' encontrada\./);
  // The state line beside it tells why nothing would print now.
  assert.equal(await p.textContent(`${secao} .resultado-impressora .estado-impressora`), SEM_SERVICO);
});
