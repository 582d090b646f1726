// Small DOM helpers shared by the screens: elements, labelled fields, buttons, cards and tables.

// criar('div', {class: 'x', onclick: fn}, 'texto', outroElemento)
export function criar(tag, attrs = {}, ...filhos) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') e.addEventListener(k.slice(2), v);
    else if (k === 'class') e.className = v;
    else if (k === 'dataset') Object.assign(e.dataset, v);
    else if (k in e && typeof v !== 'string') e[k] = v;
    else e.setAttribute(k, v === true ? '' : String(v));
  }
  for (const f of filhos.flat()) {
    if (f === undefined || f === null || f === false) continue;
    e.appendChild(typeof f === 'string' || typeof f === 'number' ? document.createTextNode(String(f)) : f);
  }
  return e;
}

// A labelled input. `numerico` opens the numeric keypad on touch screens; `campo` names it for error marking.
export function campo({ rotulo, nome, valor = '', tipo = 'text', numerico = false, placeholder = '', dica = '' }) {
  const input = criar('input', {
    name: nome, id: 'f-' + nome, type: tipo, placeholder, autocomplete: 'off',
    inputmode: numerico ? 'decimal' : undefined,
  });
  input.value = valor ?? '';
  return criar('label', { class: 'campo', for: 'f-' + nome },
    criar('span', { class: 'rotulo' }, rotulo), input, dica ? criar('small', { class: 'dica' }, dica) : null);
}

// A labelled select; opcoes = [{valor, texto}].
export function selecao({ rotulo, nome, opcoes = [], valor = '' }) {
  const sel = criar('select', { name: nome, id: 'f-' + nome });
  for (const o of opcoes) sel.appendChild(criar('option', { value: o.valor }, o.texto));
  sel.value = valor ?? '';
  return criar('label', { class: 'campo', for: 'f-' + nome }, criar('span', { class: 'rotulo' }, rotulo), sel);
}

export function caixa({ rotulo, nome, marcado = false }) {
  const input = criar('input', { type: 'checkbox', name: nome, id: 'f-' + nome });
  input.checked = !!marcado;
  return criar('label', { class: 'caixa', for: 'f-' + nome }, input, criar('span', {}, rotulo));
}

// `classe` adds classes, for example "compacto" for the small buttons inside a list row.
export function botao(texto, aoClicar, { primario = false, nome, classe = '' } = {}) {
  const classes = ['botao', primario ? 'primario' : '', classe].filter(Boolean).join(' ');
  return criar('button', { type: 'button', class: classes, name: nome, onclick: aoClicar }, texto);
}

// Large touch cards: itens = [{valor, titulo, detalhe}]; aoEscolher(item).
export function cartoes(itens, aoEscolher, { nome } = {}) {
  const grade = criar('div', { class: 'cartoes', dataset: nome ? { campo: nome } : {} });
  for (const item of itens) {
    grade.appendChild(criar('button', { type: 'button', class: 'cartao', dataset: { valor: item.valor }, onclick: () => aoEscolher(item) },
      criar('strong', {}, item.titulo ?? String(item.valor)), item.detalhe ? criar('span', {}, item.detalhe) : null));
  }
  return grade;
}

// A simple table: colunas = [{titulo, chave, numero, classe}] over linhas (objects); `chave` is a field name or a
// function giving text or an element. Number cells are right-aligned and never broken across lines.
export function tabela(colunas, linhas) {
  const classes = (c) => [c.numero ? 'num' : '', c.classe || ''].filter(Boolean).join(' ') || undefined;
  const cab = criar('tr', {}, ...colunas.map((c) => criar('th', { class: classes(c) }, c.titulo)));
  const corpo = linhas.map((l) => criar('tr', {}, ...colunas.map((c) => {
    const v = typeof c.chave === 'function' ? c.chave(l) : l[c.chave];
    return criar('td', { class: classes(c), dataset: c.titulo ? { rotulo: c.titulo } : {} }, v === undefined || v === null ? '' : (v instanceof Node ? v : String(v)));
  })));
  return criar('table', { class: 'tabela' }, criar('thead', {}, cab), criar('tbody', {}, ...corpo));
}

// Values of the named inputs inside `raiz` (checkboxes as booleans).
export function lerFormulario(raiz) {
  const dados = {};
  raiz.querySelectorAll('input[name], select[name], textarea[name]').forEach((i) => {
    dados[i.name] = i.type === 'checkbox' ? i.checked : i.value;
  });
  return dados;
}

// Numbers and dates the way the operator reads them, written here digit by digit so that neither the system's
// locale nor the browser's language can change them.

const dois = (n) => String(n).padStart(2, '0');

export function agruparMilhares(digitos) {
  return digitos.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

// 1234.5 -> "1.234,5": at most `casas` decimals (trailing zeros dropped), "." between thousands, "," before the
// decimals. Text that is not a number gives ''. `agrupar: false` leaves out the thousands dots (sizes in mm).
export function numeroBr(v, casas = 4, { agrupar = true } = {}) {
  if (v === null || v === undefined || (typeof v === 'string' && v.trim() === '')) return '';
  const n = Number(v);
  if (!Number.isFinite(n)) return '';
  let [inteira, decimal = ''] = Math.abs(n).toFixed(casas).split('.');
  decimal = decimal.replace(/0+$/, '');
  const negativo = n < 0 && (/[1-9]/.test(inteira) || decimal !== '');
  if (agrupar) inteira = agruparMilhares(inteira);
  return (negativo ? '-' : '') + inteira + (decimal ? ',' + decimal : '');
}

// A date as dd/mm/aaaa: a Date, or text starting with YYYY-MM-DD, or eight digits YYYYMMDD; anything else as it
// came.
export function dataBr(d) {
  if (d instanceof Date) return `${dois(d.getDate())}/${dois(d.getMonth() + 1)}/${d.getFullYear()}`;
  const t = String(d ?? '');
  const m = /^(\d{4})-?(\d{2})-?(\d{2})(?:$|T|\s)/.exec(t);
  return m ? `${m[3]}/${m[2]}/${m[1]}` : t;
}

// A stored local time (YYYY-MM-DDTHH:MM:SS) as dd/mm/aaaa HH:MM; anything else ("nunca") as it came.
export function dataHoraBr(t) {
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})/.exec(String(t ?? ''));
  return m ? `${m[3]}/${m[2]}/${m[1]} ${m[4]}:${m[5]}` : String(t || 'nunca');
}

function dataExiste(dia, mes, ano) {
  const d = new Date(ano, mes - 1, dia);
  return d.getFullYear() === ano && d.getMonth() === mes - 1 && d.getDate() === dia;
}

// A date typed by the operator or a scanner, as dd/mm/aaaa: "16/12/2026", "16.12.2026", "16-12-2026",
// "16122026", "16/12/26" and "2026-12-16" all give "16/12/2026". Text that is no such date comes back trimmed but otherwise
// unchanged (eight digits that are not day-month-year, such as 20261216, stay for the program to read as
// year-month-day), so the program's own check still answers it.
export function lerDataBr(texto) {
  const t = String(texto ?? '').trim();
  const iso = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t);
  const m = iso ? [t, iso[3], iso[2], iso[1]]
    : /^(\d{1,2})[/.\-\s](\d{1,2})[/.\-\s](\d{4}|\d{2})$/.exec(t) || /^(\d{2})(\d{2})(\d{4})$/.exec(t);
  if (!m) return t;
  const dia = Number(m[1]);
  const mes = Number(m[2]);
  const ano = m[3].length === 2 ? 2000 + Number(m[3]) : Number(m[3]);
  if (ano < 1900 || !dataExiste(dia, mes, ano)) return t;
  return `${dois(dia)}/${dois(mes)}/${ano}`;
}

// dd/mm/aaaa (in any form lerDataBr reads) -> YYYY-MM-DD; '' when the text is no date.
export function dataIso(texto) {
  const m = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(lerDataBr(texto));
  return m && dataExiste(Number(m[1]), Number(m[2]), Number(m[3])) ? `${m[3]}-${m[2]}-${m[1]}` : '';
}

// A date field: typed or scanned in any form lerDataBr reads and shown back as dd/mm/aaaa. The keypad is the
// telephone one, which carries the separators besides the digits; the digits alone are enough too.
export function campoData(opcoes) {
  const rotulo = campo({ placeholder: 'dd/mm/aaaa', ...opcoes });
  const input = rotulo.querySelector('input');
  input.inputMode = 'tel';
  input.maxLength = 10;
  input.classList.add('entrada-data');
  input.addEventListener('change', () => {
    const lida = lerDataBr(input.value);
    if (lida !== input.value) input.value = lida;
  });
  return rotulo;
}

// While a question is open, Escape answers it as "Cancelar" wherever the focus is; returns the function that stops
// listening (call it when the question closes).
export function escapeCancela(cancelar) {
  const aoTeclar = (ev) => {
    if (ev.key !== 'Escape') return;
    ev.preventDefault();
    cancelar();
  };
  document.addEventListener('keydown', aoTeclar);
  return () => document.removeEventListener('keydown', aoTeclar);
}

// An inline question in `area` (no browser dialog, which a touch screen handles badly): resolves true on the first
// button, false on "Cancelar". The safe answer is the easy one: "Cancelar" has the focus, Escape cancels, and Enter
// confirms only on the confirm button itself. A new question in the same area answers the open one "Cancelar".
export function confirmar(area, texto, rotuloSim = 'Confirmar') {
  if (area.fecharPergunta) area.fecharPergunta(false);
  return new Promise((resolve) => {
    let soltar = () => {};
    const fechar = (v) => {
      soltar();
      delete area.fecharPergunta;
      area.replaceChildren();
      area.hidden = true;
      resolve(v);
    };
    const sim = botao(rotuloSim, () => fechar(true), { primario: true, nome: 'confirmar' });
    const nao = botao('Cancelar', () => fechar(false), { nome: 'cancelar' });
    const pergunta = criar('div', { class: 'pergunta-corpo' },
      criar('p', { class: 'pergunta' }, texto), criar('div', { class: 'acoes' }, sim, nao));
    pergunta.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' || ev.target === sim) return;
      ev.preventDefault();
      fechar(false);
    });
    area.replaceChildren(pergunta);
    area.hidden = false;
    area.fecharPergunta = fechar;
    soltar = escapeCancela(() => fechar(false));
    nao.focus();
  });
}

// Text compared the way a scanned code is matched: surrounding blanks and letter case do not count.
const chaveBusca = (t) => String(t ?? '').trim().toUpperCase();

// The product search shared by the screens: a search field whose results are cards to choose from, the chosen
// product shown large, and the rules a barcode scanner needs (it types the code and Enter):
// - Enter selects the product whose code (or description) equals the text, when exactly one does;
// - typing in the field drops the chosen product at once, so a new scan never leaves the old one in force;
// - answers to older searches that arrive late are dropped.
// Options: chamar (the bridge call), rotulo, nome, operacao and argumentos (the search operation and its extra
// arguments), aoEscolher(produto) and aoLimpar() (the choice changed), desenhar(itens) (results drawn by the
// caller instead of cards: a search without a choice; it also gets the whole answer, whose `mais` says the native
// side stopped at one screen of products). Returns {campo, escolhido, resultados, input, buscar(),
// produto()}.
export function buscaProduto({ chamar, rotulo = 'Produto (codigo ou descricao)', nome = 'termo', placeholder = 'Ex.: ROSA 60',
  operacao = 'buscar_produtos', argumentos = {}, aoEscolher = () => {}, aoLimpar = () => {}, aoFalhar, desenhar }) {
  const rotuloCampo = campo({ rotulo, nome, placeholder });
  const input = rotuloCampo.querySelector('input');
  input.enterKeyHint = 'search';
  const escolhido = criar('div', { class: 'produto-escolhido vazio', dataset: { campo: 'cod' }, tabindex: '-1', 'aria-live': 'polite' },
    'Nenhum produto escolhido.');
  const resultados = criar('div', { class: 'resultados-produto' });
  let produto = null;
  let ultima = 0;

  function mostrar(itens, res = {}) {
    if (desenhar) { desenhar(itens, res); return; }
    resultados.replaceChildren(itens.length
      ? cartoes(itens.map((p) => ({ valor: p.cod, titulo: p.cod, detalhe: p.desc, p })), (item) => escolher(item.p))
      : criar('p', { class: 'indisponivel' }, 'Nenhum produto encontrado.'));
  }

  // Resolves with the items found, or null when a newer search overtook this one or the search failed.
  async function buscar() {
    const minha = ++ultima;
    const res = await chamar(operacao, { ...argumentos, termo: input.value });
    if (minha !== ultima) return null;
    if (!res.ok) {
      if (aoFalhar) aoFalhar(res);
      else resultados.replaceChildren(criar('p', { class: 'erro-texto' }, res.erro || 'Falha na busca.'));
      return null;
    }
    mostrar(res.itens || [], res);
    return res.itens || [];
  }

  function escolher(p) {
    produto = p;
    escolhido.classList.remove('vazio');
    escolhido.replaceChildren(criar('strong', { class: 'produto-cod' }, p.cod), ' ', criar('span', { class: 'produto-desc' }, p.desc || ''));
    resultados.replaceChildren();
    input.value = '';
    aoEscolher(p);
  }

  function limpar() {
    if (!produto) return;
    produto = null;
    escolhido.classList.add('vazio');
    escolhido.textContent = 'Nenhum produto escolhido.';
    aoLimpar();
  }

  input.addEventListener('input', () => {
    if (!desenhar) limpar();
    buscar();
  });
  input.addEventListener('keydown', async (ev) => {
    if (ev.key !== 'Enter' || desenhar) return;
    ev.preventDefault();
    const termo = chaveBusca(input.value);
    if (!termo) return;
    const itens = await buscar();
    if (!itens || chaveBusca(input.value) !== termo) return;
    const exatos = itens.filter((p) => chaveBusca(p.cod) === termo || chaveBusca(p.desc) === termo);
    if (exatos.length === 1) escolher(exatos[0]);
  });

  return { campo: rotuloCampo, escolhido, resultados, input, buscar, produto: () => produto };
}

// A long failure text (often the ERP's or the transport's own words) folded under a short line, so one row of a
// list stays one row; a tap opens it.
export function erroDobrado(texto, resumo = 'Ver erro') {
  return criar('details', { class: 'erro-dobrado' }, criar('summary', {}, resumo), criar('div', { class: 'erro-texto-longo' }, String(texto)));
}
