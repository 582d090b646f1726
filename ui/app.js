// The interface shell: menu from get_contexto().telas and .abas, screen loading, notices and the update hook.
import { chamar, ouvirEventos } from './api.js';
import { criar, dataHoraBr } from './componentes.js';
import { perguntarEstacao } from './estacao.js';

const estado = { contexto: null, atual: null };
const el = (id) => document.getElementById(id);

// A notice in the corner; "erro" notices stay until touched, others fade.
export function toast(msg, tipo = 'info') {
  const aviso = document.createElement('div');
  aviso.className = 'aviso aviso-' + (tipo === 'erro' ? 'erro' : 'info');
  aviso.setAttribute('role', tipo === 'erro' ? 'alert' : 'status');
  aviso.textContent = String(msg);
  aviso.addEventListener('click', () => aviso.remove());
  el('avisos').appendChild(aviso);
  if (tipo !== 'erro') setTimeout(() => aviso.remove(), 6000);
}

// Points at the field named by a failure result (`campo`) inside `raiz`, and shows its message next to it.
export function marcarCampo(res, raiz = el('tela')) {
  raiz.querySelectorAll('.campo-erro').forEach((c) => c.classList.remove('campo-erro'));
  raiz.querySelectorAll('.msg-campo').forEach((m) => m.remove());
  if (!res || res.ok) return;
  const alvo = res.campo
    ? raiz.querySelector(`[data-campo="${CSS.escape(res.campo)}"], [name="${CSS.escape(res.campo)}"]`)
    : null;
  if (alvo) {
    alvo.classList.add('campo-erro');
    const msg = document.createElement('div');
    msg.className = 'msg-campo';
    msg.setAttribute('role', 'alert');
    msg.textContent = res.erro;
    alvo.insertAdjacentElement('afterend', msg);
    if (typeof alvo.focus === 'function') alvo.focus();
  } else {
    toast(res.erro || 'Falha.', 'erro');
  }
}

async function atualizacaoPronta(info) {
  try {
    const mod = await import('./atualizacao.js');
    mod.mostrarAtualizacao(info, chamar, el('banner-atualizacao'));
  } catch {
    const b = el('banner-atualizacao');
    b.hidden = false;
    b.textContent = 'Atualizacao ' + (info && info.versao ? info.versao : '') + ' pronta.';
  }
}

// Native code may also run these two directly in an embedded window.
window.toast = toast;
window.atualizacaoPronta = atualizacaoPronta;

function aplicarTexto(texto) {
  document.documentElement.dataset.texto = String(texto || 'normal');
}

// The screens in menu order, as the native side lists them in get_contexto().telas: {id, rotulo, chave}.
function telas() {
  const lista = estado.contexto && estado.contexto.telas;
  return Array.isArray(lista) ? lista : [];
}

function abaVisivel(tela) {
  if (!tela.chave) return true;
  const abas = (estado.contexto && estado.contexto.abas) || {};
  return abas[tela.id] !== false;
}

function montarMenu() {
  const menu = el('menu');
  menu.replaceChildren();
  for (const tela of telas().filter(abaVisivel)) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'menu-item';
    b.dataset.tela = tela.id;
    b.textContent = tela.rotulo;
    b.addEventListener('click', () => abrir(tela.id));
    menu.appendChild(b);
  }
}

// The ERP as the station last saw it: "online", "offline" or "desconhecido" (nothing tried yet).
const TEXTO_ERP = { online: 'ERP online', offline: 'ERP offline' };

function mostrarStatus() {
  const c = estado.contexto;
  if (!c) return;
  const partes = [];
  if (c.unidade_fixa_nome || c.unidade_fixa) partes.push('Unidade: ' + (c.unidade_fixa_nome || c.unidade_fixa));
  const f = c.fila || {};
  const numero = (v) => (typeof v === 'number' ? v : 0);
  partes.push('Fila: ' + numero(f.fila));
  partes.push('Sinc.: ' + dataHoraBr(c.ultima_sync));
  const erp = estado.erp || c.erp || 'desconhecido';
  const selo = document.createElement('span');
  selo.className = 'erp-estado erp-' + erp;
  selo.dataset.erp = erp;
  selo.textContent = TEXTO_ERP[erp] || 'ERP ?';
  selo.title = erp === 'offline' ? 'Sem resposta do ERP: o que for lancado fica guardado e sera enviado quando ele voltar.'
    : (erp === 'online' ? 'O ERP esta respondendo.' : 'Ainda sem contato com o ERP.');
  // Refused and stuck records wait for a supervisor, not for the ERP: counted apart, in red, only when there are any.
  const presos = [];
  if (numero(f.recusados)) presos.push(criar('span', { class: 'fila-presos', dataset: { fila: 'recusados' } }, 'Recusados: ' + f.recusados));
  if (numero(f.travados)) presos.push(criar('span', { class: 'fila-presos', dataset: { fila: 'travados' } }, 'Travados: ' + f.travados));
  const itens = [selo, document.createTextNode(partes.join('  |  '))];
  for (const p of presos) itens.push(document.createTextNode('  |  '), p);
  el('status').replaceChildren(...itens);
}

// The native side tells the page when the ERP comes and goes, and when the background resend moved the queues.
function erpEstado(novo) {
  estado.erp = String(novo || 'desconhecido');
  mostrarStatus();
  recarregarContexto();
}

function filasAtualizadas() {
  recarregarContexto();
  window.dispatchEvent(new CustomEvent('filas-atualizadas'));
}

// What the store's check found at start (a damaged or lost cache.db moved aside): shown until the operator closes it.
function mostrarAvisoBanco(texto) {
  const b = el('banner-banco');
  if (!b || !texto || b.dataset.fechado === texto) return;
  const fechar = criar('button', { type: 'button', class: 'botao', name: 'fechar-aviso-banco' }, 'Entendi');
  fechar.addEventListener('click', () => { b.dataset.fechado = texto; b.hidden = true; });
  b.replaceChildren(criar('span', {}, texto), fechar);
  b.hidden = false;
}

export async function recarregarContexto() {
  const c = await chamar('get_contexto');
  if (c && c.ok) {
    estado.contexto = c;
    if (c.erp) estado.erp = c.erp;
    mostrarAvisoBanco(c.aviso_banco);
    aplicarTexto(c.texto);
    montarMenu();
    mostrarStatus();
    document.querySelectorAll('.menu-item').forEach((b) => b.classList.toggle('ativo', b.dataset.tela === estado.atual));
  }
  return c;
}

// Operations after which the queue totals or the last sync in the header may have changed.
const MUDAM_STATUS = new Set(['sincronizar', 'enfileirar_estoque', 'flush_estoque', 'reprocessar_travados', 'tentar_agora',
  'descartar_travados', 'estornar', 'registrar_apontamento', 'flush_apontamentos', 'excluir_apontamento',
  'reprocessar_aponts_travados', 'descartar_aponts_travados']);
let statusPendente = null;

// The bridge call handed to the screens: the header follows the queues without each screen having to ask.
async function chamarTela(nome, arg) {
  const res = await chamar(nome, arg);
  if (MUDAM_STATUS.has(nome) && !statusPendente) {
    statusPendente = setTimeout(() => { statusPendente = null; recarregarContexto(); }, 200);
  }
  return res;
}

// Each request to open a screen gets a number; a screen whose module arrives after a newer request is dropped, so
// a quick tap on another menu item never mixes two screens in one page.
let aberturas = 0;

async function abrir(id) {
  const minha = ++aberturas;
  estado.atual = id;
  document.querySelectorAll('.menu-item').forEach((b) => b.classList.toggle('ativo', b.dataset.tela === id));
  const alvo = el('tela');
  alvo.replaceChildren();
  alvo.dataset.tela = id;
  const ctx = {
    chamar: chamarTela, toast,
    contexto: estado.contexto,
    marcarCampo: (res, raiz) => marcarCampo(res, raiz || alvo),
    recarregarContexto,
  };
  let tela;
  try {
    tela = (await import('./telas/' + id + '.js')).default;
  } catch (e) {
    if (minha === aberturas) alvo.appendChild(criarIndisponivel(e));
    return;
  }
  if (minha !== aberturas) return;
  const titulo = document.createElement('h1');
  titulo.textContent = tela.titulo || '';
  const corpo = document.createElement('section');
  corpo.className = 'corpo-tela';
  alvo.append(titulo, corpo);
  location.hash = id;
  try {
    await tela.montar(corpo, ctx);
  } catch (e) {
    if (corpo.isConnected) corpo.appendChild(criarIndisponivel(e));
  }
  // The screen has drawn what its first calls brought (its tests and the shell wait on this, not on a pause).
  corpo.dataset.montada = 'sim';
}

function criarIndisponivel(e) {
  const p = document.createElement('p');
  p.className = 'indisponivel';
  console.warn('tela indisponivel:', e);
  p.textContent = 'Tela indisponivel nesta versao. Feche e abra o aplicativo; se continuar, chame o suporte.';
  return p;
}

async function iniciar() {
  ouvirEventos(({ funcao, args }) => {
    if (funcao === 'toast') toast(args[0], args[1]);
    if (funcao === 'atualizacaoPronta') atualizacaoPronta(args[0]);
    if (funcao === 'erpEstado') erpEstado(args[0]);
    if (funcao === 'filasAtualizadas') filasAtualizadas();
  });
  const c = await recarregarContexto();
  if (!c || !c.ok) {
    el('tela').textContent = (c && c.erro) || 'O aplicativo nao respondeu.';
    return;
  }
  const pedida = location.hash.replace('#', '');
  const visiveis = telas().filter(abaVisivel);
  const inicial = visiveis.find((t) => t.id === pedida) || visiveis[0];
  await abrir(inicial.id);
  // A station without its own code is asked for one at start; the screen opened meanwhile shows the warning too.
  const salvo = await perguntarEstacao(c, el('tela'), { chamar: chamarTela, toast, marcarCampo, recarregarContexto });
  if (salvo && estado.atual) await abrir(estado.atual);
}

iniciar();
