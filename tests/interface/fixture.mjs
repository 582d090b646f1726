// Test fixture for the browser tests: the ERP simulator, the program with --sem-janela in a fresh data folder, and
// headless Chromium on the program's interface. Everything runs on loopback and is stopped by parar().
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { basename, join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

export const BUILD = process.env.ETIQUETA_BUILD || join(import.meta.dirname, '..', '..', 'build');
// The Windows program under Wine, when ETIQUETA_EXE names it (scripts/testar_windows): the same tests, run against
// etiqueta.exe. Wine sets APPDATA itself, so the data folder is the Wine user's roaming folder, emptied before each
// start; the simulator and the browser stay the Linux ones.
export const EXE = process.env.ETIQUETA_EXE || '';
// Why a test does not run against the Windows program under Wine, or false where it does.
export function semWine(motivo) { return EXE ? `sob Wine: ${motivo}` : false; }
export const SIM_USUARIO = 'estacao';
export const SIM_SENHA = 'senha-de-teste';

// Starts `cmd` and resolves with the child and the first stdout match of `padrao` (rejects after `ms`).
function iniciarProcesso(cmd, args, env, padrao, ms = 15000) {
  return new Promise((resolve, reject) => {
    const filho = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let saida = '';
    let erros = '';
    const limite = setTimeout(() => { filho.kill('SIGKILL'); reject(new Error(`${cmd} nao respondeu: ${saida}${erros}`)); }, ms);
    filho.stdout.on('data', (d) => {
      saida += d;
      const m = padrao.exec(saida);
      if (m) { clearTimeout(limite); resolve({ filho, m }); }
    });
    filho.stderr.on('data', (d) => { erros += d; if (erros.length > 20000) erros = erros.slice(-10000); });
    filho.on('exit', (code) => { clearTimeout(limite); reject(new Error(`${cmd} saiu (${code}): ${saida}${erros}`)); });
  });
}

// How long the program's orderly stop may take after it is asked: at most 8 s of its own (the print worker's and the
// queues' deadlines included); under Wine the request and the process's end add their own time, and
// the bound is the installer's (it ends the program 15 s after asking).
export const PRAZO_PARADA_MS = EXE ? 15000 : 10000;

// Asks `filho` to stop (`sinal`) and resolves with how it ended: {codigo, sinal, ms, noPrazo}. A process still there
// after `prazo` ms is killed, so a test file always ends; the caller decides whether that is a failure.
// `pedido` is how the stop is asked: a signal's name, or a function that asks it some other way. `antesDeMatar`, when
// given, runs (and is awaited) between the missed deadline and the kill.
function pararProcesso(filho, prazo = PRAZO_PARADA_MS, pedido = 'SIGTERM', antesDeMatar = null) {
  return new Promise((resolve) => {
    if (!filho || filho.exitCode !== null || filho.signalCode !== null) {
      resolve({ codigo: filho ? filho.exitCode : 0, sinal: filho ? filho.signalCode : null, ms: 0, noPrazo: true });
      return;
    }
    const inicio = Date.now();
    let noPrazo = true;
    filho.removeAllListeners('exit');
    let acabar = null;  // what the request leaves running (a function that asks again)
    const matar = () => { try { filho.kill('SIGKILL'); } catch {} };
    let antes = Promise.resolve();  // the work between the missed deadline and the kill, awaited before answering
    const limite = setTimeout(() => {
      noPrazo = false;
      antes = antesDeMatar ? antesDeMatar().catch(() => {}).finally(matar) : Promise.resolve(matar());
    }, prazo);
    filho.once('exit', (codigo, sinal) => {
      clearTimeout(limite);
      if (acabar) acabar();
      const ms = Date.now() - inicio;
      antes.then(() => resolve({ codigo, sinal, ms, noPrazo }));
    });
    if (typeof pedido === 'function') acabar = pedido(); else filho.kill(pedido);
  });
}

// The program's stop request: SIGTERM on Linux. Under Wine a signal ends the process outright or, for a program built
// without a console, reaches nothing; the Windows program is asked as the installer asks it, with WM_CLOSE to its
// window (taskkill without /F).
const SINAL_PARADA_PROGRAMA = EXE ? 'WM_CLOSE' : 'SIGTERM';
// Every taskkill's answer goes into `relatos`, for the message when the program does not stop. While the program
// runs it is asked again every 4 s, as a person clicks close again; more than one request is reported on the console.
function pedidoDeParada(relatos) {
  if (!EXE) return SINAL_PARADA_PROGRAMA;
  return () => {
    const pedir = () => {
      const t = spawn('wine', ['taskkill', '/IM', basename(EXE)], { stdio: ['ignore', 'pipe', 'pipe'] });
      let texto = '';
      t.stdout.on('data', (d) => { texto += d; });
      t.stderr.on('data', (d) => { texto += d; });
      t.on('close', (codigo) => relatos.push(`taskkill (${codigo}): ${texto.trim()}`));
      t.on('error', (e) => relatos.push(`taskkill: ${e.message}`));
    };
    pedir();
    const repetir = setInterval(() => {
      console.warn(`o programa ainda nao parou; WM_CLOSE pedido de novo (${relatos.join(' | ')})`);
      pedir();
    }, 4000);
    return () => clearInterval(repetir);
  };
}

// Under Wine, where every thread of the program stood when it missed its stop deadline: winedbg's backtraces of the
// program's threads, its own frames named (function, file and line) by addr2line when ETIQUETA_EXE_SIMBOLOS names
// the unstripped build of the installed program. Taken before the kill, so that such a stop can be read afterwards.
function pilhasDoPrograma() {
  return new Promise((resolve) => {
    const d = spawn('wine', ['winedbg'], { stdio: ['pipe', 'pipe', 'ignore'] });
    let texto = '';
    d.stdout.on('data', (x) => { texto += x; });
    const limite = setTimeout(() => d.kill('SIGKILL'), 60000);
    d.on('error', (e) => { clearTimeout(limite); resolve(`winedbg: ${e.message}`); });
    d.on('close', () => {
      clearTimeout(limite);
      const nome = basename(EXE).toLowerCase();
      const linhas = texto.split(/(?=^Backtracing for thread )/m)
        .filter((t) => t.startsWith('Backtracing') && t.split('\n')[0].toLowerCase().includes(nome)).join('');
      resolve(nomearQuadros(linhas || `winedbg nao mostrou as threads do programa:\n${texto.slice(-2000)}`));
    });
    d.stdin.end('bt all\nquit\n');
  });
}

// "in etiqueta (+0x1234)" becomes "in etiqueta (+0x1234) funcao at arquivo:linha", from the unstripped build.
function nomearQuadros(texto) {
  const simbolos = process.env.ETIQUETA_EXE_SIMBOLOS;
  const modulo = basename(EXE, '.exe');
  const padrao = new RegExp(`in ${modulo} \\(\\+0x([0-9a-f]+)\\)`, 'g');
  const deslocamentos = [...new Set([...texto.matchAll(padrao)].map((m) => m[1]))];
  if (!simbolos || !existsSync(simbolos) || deslocamentos.length === 0) return texto;
  try {
    const cabecalho = execFileSync('x86_64-w64-mingw32-objdump', ['-p', simbolos], { encoding: 'utf8', maxBuffer: 64 << 20 });
    const base = BigInt('0x' + /ImageBase\s+([0-9a-fA-F]+)/.exec(cabecalho)[1]);
    const enderecos = deslocamentos.map((d) => '0x' + (base + BigInt('0x' + d)).toString(16));
    const nomes = execFileSync('x86_64-w64-mingw32-addr2line', ['-f', '-C', '-p', '-e', simbolos, ...enderecos],
      { encoding: 'utf8', maxBuffer: 16 << 20 }).trim().split('\n');
    const porDeslocamento = new Map(deslocamentos.map((d, i) => [d, nomes[i] || '?']));
    return texto.replace(padrao, (m, d) => `${m} ${porDeslocamento.get(d)}`);
  } catch (e) {
    return `${texto}\n(addr2line: ${e.message})`;
  }
}

// The ERP simulator on loopback; parar()/iniciar() keep the same port so the program's settings stay valid.
export class Simulador {
  constructor() { this.porta = 0; this.filho = null; this.url = ''; }
  async iniciar() {
    const args = ['--porta', String(this.porta), '--usuario', SIM_USUARIO, '--senha', SIM_SENHA];
    const { filho, m } = await iniciarProcesso(join(BUILD, 'erp-simulador'), args, {}, /Simulador ERP: (https?:\/\/127\.0\.0\.1:(\d+))/);
    this.filho = filho;
    this.url = m[1];
    this.porta = Number(m[2]);
    return this;
  }
  async parar() { await pararProcesso(this.filho); this.filho = null; }
  async controle(caminho, corpo) {
    const r = await fetch(this.url + caminho, corpo === undefined ? {} : {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(corpo) });
    return r.json();
  }
  falha(f) { return this.controle('/_sim/falha', f); }
  estado() { return this.controle('/_sim/estado'); }
}

// The program without a window, until it prints its interface address.
function iniciarPrograma(ctx, vigiaMs) {
  const [cmd, ...args] = EXE ? ['wine', EXE, '--sem-janela'] : [join(BUILD, 'etiqueta'), '--sem-janela'];
  const env = { APPDATA: ctx.dados, ETIQUETA_PORTA: '0', ETIQUETA_TOKEN: ctx.token, ETIQUETA_VIGIA_MS: String(vigiaMs) };
  const padrao = /Interface: (http:\/\/127\.0\.0\.1:(\d+)\/#t=\w+)/;
  return iniciarProcesso(cmd, args, env, padrao, EXE ? 60000 : 15000);
}

function pastaDadosWine() {
  return join(process.env.WINEPREFIX, 'drive_c', 'users', userInfo().username, 'AppData', 'Roaming');
}

// Starts the whole set. Options: simulador (default true), config (extra config.json keys), antes(dados) (a hook
// to write files into the data folder before the program starts), idioma (the browser's language, as a station set
// to another language would have it), vigiaMs (the background queue watcher's base pause in ms; 0, the default,
// keeps it off so that a test's own flushes meet the queue as the test left it).
export async function iniciar({ simulador = true, config = {}, antes, idioma, vigiaMs = 0 } = {}) {
  const ctx = { dados: EXE ? pastaDadosWine() : mkdtempSync(join(tmpdir(), 'etiqueta-ui-')), sim: null };
  const pastaApp = join(ctx.dados, 'TolvaneEtiqueta');
  if (EXE) rmSync(pastaApp, { recursive: true, force: true });
  if (simulador) ctx.sim = await new Simulador().iniciar();
  // A station as deployed has its own code; a test of the start-up question passes estacao_id ''.
  const cfg = {
    api_base_url: ctx.sim ? ctx.sim.url : 'http://127.0.0.1:9',
    rest_user: SIM_USUARIO,
    rest_password: SIM_SENHA,
    estacao_id: 'T9',
    ...config,
  };
  await import('node:fs').then((fs) => fs.mkdirSync(pastaApp, { recursive: true }));
  writeFileSync(join(pastaApp, 'config.json'), JSON.stringify(cfg, null, 2));
  if (antes) await antes(pastaApp);
  ctx.token = randomBytes(32).toString('hex');
  let inicio;
  try {
    inicio = await iniciarPrograma(ctx, vigiaMs);
  } catch (e) {
    // A simulator left running would keep this test file from ever ending.
    if (ctx.sim) await ctx.sim.parar();
    throw e;
  }
  const { filho, m } = inicio;
  ctx.programa = filho;
  ctx.url = m[1];
  ctx.porta = Number(m[2]);
  ctx.base = `http://127.0.0.1:${ctx.porta}`;
  ctx.pastaApp = pastaApp;
  ctx.perfil = mkdtempSync(join(tmpdir(), 'etiqueta-chromium-'));
  ctx.navegador = await chromium.launchPersistentContext(ctx.perfil, {
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1100, height: 700 }, locale: idioma,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
  ctx.pagina = ctx.navegador.pages()[0] || await ctx.navegador.newPage();
  ctx.errosPagina = [];
  ctx.pagina.on('pageerror', (e) => ctx.errosPagina.push(String(e)));
  // Addresses the page asked for that carry the token (the fragment never leaves the browser, so it is left out).
  ctx.enderecosComToken = [];
  ctx.navegador.on('request', (pedido) => {
    const u = new URL(pedido.url());
    u.hash = '';
    if (u.href.includes(ctx.token)) ctx.enderecosComToken.push(u.href);
  });
  // Calls an operation directly, as the page does.
  ctx.chamar = async (nome, arg = {}) => {
    const r = await fetch(`${ctx.base}/api/${nome}`, { method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + ctx.token }, body: JSON.stringify(arg) });
    return r.json();
  };
  // A path the program reports, as a path of this machine (under Wine "C:\\..." is inside the Wine prefix).
  ctx.local = (caminho) => {
    if (!EXE || !/^[A-Za-z]:\\/.test(caminho)) return caminho;
    const resto = caminho.slice(3).split('\\');
    return join(process.env.WINEPREFIX, `drive_${caminho[0].toLowerCase()}`, ...resto);
  };
  ctx.config = () => JSON.parse(readFileSync(join(pastaApp, 'config.json'), 'utf8'));
  ctx.abrir = async (tela) => {
    // A fresh load every time: going to the same page with another fragment would not reload it.
    await ctx.pagina.goto('about:blank');
    await ctx.pagina.goto(ctx.url);
    await ctx.pagina.waitForSelector('.menu-item');
    if (tela) {
      await ctx.pagina.click(`.menu-item[data-tela="${tela}"]`);
      await ctx.pagina.waitForSelector(`#tela[data-tela="${tela}"] .corpo-tela`);
    }
    return ctx.pagina;
  };
  // Stops everything; the program must end by its orderly path, within its deadline, with exit code 0 (a test
  // that already saw it end, as the update does, gets the same check of how it ended).
  ctx.parar = async () => {
    try { await ctx.navegador.close(); } catch {}
    const relatos = [];
    let pilhas = '';
    const tirarPilhas = EXE ? async () => { pilhas = await pilhasDoPrograma(); } : null;
    const fim = await pararProcesso(ctx.programa, PRAZO_PARADA_MS, pedidoDeParada(relatos), tirarPilhas);
    // What the program said of its stop, for the message when it missed the deadline.
    let fimDoLog = '';
    if (!fim.noPrazo) {
      try { fimDoLog = readFileSync(join(pastaApp, 'logs', 'etiqueta.log'), 'utf8').split('\n').slice(-15).join('\n'); } catch {}
      if (process.env.ETIQUETA_LOG_PARADA) {
        try { writeFileSync(process.env.ETIQUETA_LOG_PARADA, readFileSync(join(pastaApp, 'logs', 'etiqueta.log'))); } catch {}
      }
    }
    if (ctx.sim) await ctx.sim.parar();
    for (const d of [EXE ? pastaApp : ctx.dados, ctx.perfil]) if (existsSync(d)) rmSync(d, { recursive: true, force: true });
    assert.deepEqual(ctx.enderecosComToken, [], 'o token nunca vai num endereco');
    assert.ok(fim.noPrazo,
      `o programa nao terminou em ${PRAZO_PARADA_MS} ms depois do ${SINAL_PARADA_PROGRAMA}\n${relatos.join('\n')}\n${fimDoLog}` +
      (pilhas ? `\nonde estavam as threads do programa:\n${pilhas}` : ''));
    const esperado = ctx.morto ? { codigo: null, sinal: 'SIGKILL' } : { codigo: 0, sinal: null };
    assert.deepEqual({ codigo: fim.codigo, sinal: fim.sinal }, esperado, 'saida do programa');
  };
  // A crash on purpose: the stop then checks that the program died of it, not that it ended in order.
  ctx.matar = () => {
    ctx.morto = true;
    ctx.programa.kill('SIGKILL');
  };
  return ctx;
}
