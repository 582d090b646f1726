// Test peer for the browser tests: a private cupsd on a free loopback port whose queues deliver to socket listeners
// of the test, so a job's bytes are read back. Queues can be stopped and set to reject jobs like an operator would.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

function portaLivre() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

async function esperarPorta(porta, ms = 10000) {
  const { connect } = await import('node:net');
  const fim = Date.now() + ms;
  while (Date.now() < fim) {
    const ok = await new Promise((resolve) => {
      const c = connect(porta, '127.0.0.1', () => { c.destroy(); resolve(true); });
      c.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`cupsd nao subiu na porta ${porta}`);
}

// A port-9100 style printer: each connection's bytes are one job (empty probe connections are ignored).
class Ouvinte {
  constructor() { this.trabalhos = []; this.esperando = []; }
  iniciar() {
    this.servidor = createServer((sock) => {
      const partes = [];
      sock.on('data', (d) => partes.push(d));
      sock.on('end', () => {
        const dados = Buffer.concat(partes);
        if (!dados.length) return;
        this.trabalhos.push(dados);
        for (const f of this.esperando.splice(0)) f();
      });
      sock.on('error', () => {});
    });
    return new Promise((resolve) => this.servidor.listen(0, '127.0.0.1', () => {
      this.porta = this.servidor.address().port;
      resolve(this);
    }));
  }
  // Resolves with the job number `n` (0-based, in arrival order) or rejects after `ms`.
  async trabalho(n, ms = 20000) {
    const fim = Date.now() + ms;
    while (this.trabalhos.length <= n) {
      if (Date.now() > fim) throw new Error(`trabalho ${n} nao chegou`);
      await new Promise((r) => { this.esperando.push(r); setTimeout(r, 200); });
    }
    return this.trabalhos[n];
  }
  parar() { return new Promise((resolve) => this.servidor.close(() => resolve())); }
}

export class Cupsd {
  async iniciar() {
    // Every parent of the spool must be searchable by the user lp that runs the backends.
    this.raiz = mkdtempSync('/tmp/etiqueta-ui-cups-');
    chmodSync(this.raiz, 0o755);
    for (const d of ['conf', 'conf/ppd', 'state', 'cache', 'spool', 'spool/tmp', 'log', 'cliente']) {
      mkdirSync(join(this.raiz, d), { recursive: true });
      chmodSync(join(this.raiz, d), 0o755);
    }
    this.porta = await portaLivre();
    const r = this.raiz;
    writeFileSync(join(r, 'conf/cupsd.conf'), `Listen localhost:${this.porta}\nLogLevel info\nBrowsing No\n`
      + 'WebInterface No\nDefaultAuthType None\nMaxJobs 0\nPreserveJobHistory Yes\nJobRetryLimit 0\n'
      + 'ErrorPolicy abort-job\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n'
      + '<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n');
    writeFileSync(join(r, 'conf/cups-files.conf'), `ServerRoot ${r}/conf\nStateDir ${r}/state\nCacheDir ${r}/cache\n`
      + `RequestRoot ${r}/spool\nTempDir ${r}/spool/tmp\nAccessLog ${r}/log/access_log\nErrorLog ${r}/log/error_log\n`
      + `PageLog ${r}/log/page_log\nFileDevice Yes\nPrintcap ${r}/state/printcap\n`);
    writeFileSync(join(r, 'cliente/client.conf'), `ServerName localhost:${this.porta}\n`);
    this.servidor = `localhost:${this.porta}`;
    this.filho = spawn('/usr/sbin/cupsd', ['-f', '-c', join(r, 'conf/cupsd.conf'), '-s', join(r, 'conf/cups-files.conf')],
      { stdio: 'ignore' });
    await esperarPorta(this.porta);
    this.ouvintes = new Map();
    return this;
  }

  // The environment that points a program's spooler client at this cupsd.
  get ambiente() {
    return { CUPS_SERVER: this.servidor, CUPS_SERVERROOT: join(this.raiz, 'cliente'), CUPS_USER: 'etiqueta' };
  }

  lp(cmd, ...args) { execFileSync(cmd, ['-h', this.servidor, ...args], { stdio: 'ignore' }); }

  // A raw queue (as a ZPL label printer is set up) delivering to a new listener.
  async adicionarFila(nome) {
    const ouvinte = await new Ouvinte().iniciar();
    this.lp('lpadmin', '-p', nome, '-E', '-v', `socket://127.0.0.1:${ouvinte.porta}/?snmp=false`, '-m', 'raw');
    this.ouvintes.set(nome, ouvinte);
    return ouvinte;
  }
  pararFila(nome) { this.lp('cupsdisable', nome); }
  retomarFila(nome) { this.lp('cupsenable', nome); }
  rejeitar(nome) { this.lp('cupsreject', nome); }
  aceitar(nome) { this.lp('cupsaccept', nome); }

  async parar() {
    if (this.filho && this.filho.exitCode === null) {
      await new Promise((resolve) => { this.filho.once('exit', resolve); this.filho.kill('SIGTERM'); });
    }
    for (const o of (this.ouvintes || new Map()).values()) await o.parar();
    rmSync(this.raiz, { recursive: true, force: true });
  }
}
