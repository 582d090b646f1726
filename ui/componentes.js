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

export function botao(texto, aoClicar, { primario = false, nome } = {}) {
  return criar('button', { type: 'button', class: primario ? 'botao primario' : 'botao', name: nome, onclick: aoClicar }, texto);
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

// A simple table: colunas = [{titulo, chave, numero}] over linhas (objects).
export function tabela(colunas, linhas) {
  const cab = criar('tr', {}, ...colunas.map((c) => criar('th', { class: c.numero ? 'num' : '' }, c.titulo)));
  const corpo = linhas.map((l) => criar('tr', {}, ...colunas.map((c) => {
    const v = typeof c.chave === 'function' ? c.chave(l) : l[c.chave];
    return criar('td', { class: c.numero ? 'num' : '' }, v === undefined || v === null ? '' : String(v));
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

// A stored local time (YYYY-MM-DDTHH:MM:SS) as dd/mm/aaaa HH:MM; anything else ("nunca") as it came.
export function dataHoraBr(t) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(String(t ?? ''));
  return m ? `${m[3]}/${m[2]}/${m[1]} ${m[4]}:${m[5]}` : String(t || 'nunca');
}

// An inline question in `area` (no browser dialog, which a touch screen handles badly): resolves true on the first
// button, false on "Cancelar".
export function confirmar(area, texto, rotuloSim = 'Confirmar') {
  return new Promise((resolve) => {
    const fechar = (v) => { area.replaceChildren(); area.hidden = true; resolve(v); };
    area.replaceChildren(
      criar('p', { class: 'pergunta' }, texto),
      criar('div', { class: 'acoes' },
        botao(rotuloSim, () => fechar(true), { primario: true, nome: 'confirmar' }),
        botao('Cancelar', () => fechar(false), { nome: 'cancelar' })));
    area.hidden = false;
    area.querySelector('button[name=confirmar]').focus();
  });
}
