// Bridge calls over the loopback host: one POST per operation, the token in the Authorization header.
const CHAVE_TOKEN = 'etiqueta.token';

function lerToken() {
  const m = /(?:^#|&)t=([0-9A-Za-z_-]+)/.exec(location.hash);
  if (m) {
    sessionStorage.setItem(CHAVE_TOKEN, m[1]);
    // The token stays out of the address bar and the history.
    history.replaceState(null, '', location.pathname + location.search);
    return m[1];
  }
  return sessionStorage.getItem(CHAVE_TOKEN) || '';
}

export const token = lerToken();

// Calls operation `nome` with one JSON object; resolves with the result object. A failed call (network, 404, 500)
// resolves with {ok:false, erro, campo:''} so every screen handles one shape; its text is the operator's, and the
// browser's or the host's own words go to the console for support.
export async function chamar(nome, arg = {}) {
  let resp;
  try {
    resp = await fetch('/api/' + encodeURIComponent(nome), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Authorization': 'Bearer ' + token },
      body: JSON.stringify(arg ?? {}),
    });
  } catch (e) {
    // The browser's own words ("Failed to fetch") mean nothing to an operator; the console keeps them.
    console.warn('chamada ' + nome + ' sem resposta:', e);
    return { ok: false, erro: 'O aplicativo nao respondeu. Tente de novo; se continuar, feche e abra o aplicativo.', campo: '', semResposta: true };
  }
  let corpo = null;
  try { corpo = await resp.json(); } catch { corpo = null; }
  if (resp.status === 200 && corpo && typeof corpo === 'object') return corpo;
  if (resp.status === 404) return { ok: false, erro: 'Esta funcao nao existe nesta versao do aplicativo.', campo: '', indisponivel: true };
  if (resp.status === 401) return { ok: false, erro: 'Sessao invalida. Feche e abra o aplicativo.', campo: '' };
  console.warn('chamada ' + nome + ' falhou:', resp.status, corpo);
  return { ok: false, erro: 'O aplicativo falhou ao atender o pedido. Tente de novo; se continuar, veja Suporte.', campo: '' };
}

// Native code reaches the page only with these script lines; their arguments are JSON, never evaluated as code.
const PERMITIDAS = new Set(['toast', 'atualizacaoPronta', 'erpEstado', 'filasAtualizadas']);

export function interpretarLinha(linha) {
  const m = /^\s*([A-Za-z]+)\(([\s\S]*)\)\s*;?\s*$/.exec(linha);
  if (!m || !PERMITIDAS.has(m[1])) return null;
  let args;
  try { args = JSON.parse('[' + m[2] + ']'); } catch { return null; }
  return { funcao: m[1], args };
}

// Native events: one long GET read as a stream of Server-Sent-Events frames, the token in the Authorization header
// as in every call, never in an address. A stream that ends (the program pushed out an older one, or restarted) is
// opened again after a pause; a refused token ends the listening. Returns the controller that stops it.
export function ouvirEventos(aoReceber, { pausaMs = 3000 } = {}) {
  if (!token || typeof fetch === 'undefined') return null;
  const controle = new AbortController();
  (async () => {
    while (!controle.signal.aborted) {
      try {
        const resp = await fetch('/api/eventos', {
          headers: { 'Authorization': 'Bearer ' + token }, cache: 'no-store', signal: controle.signal });
        if (resp.status === 401) return;
        if (resp.ok && resp.body) await lerQuadros(resp.body, aoReceber);
      } catch {
        // the connection dropped: opened again below
      }
      if (controle.signal.aborted) return;
      await new Promise((r) => setTimeout(r, pausaMs));
    }
  })();
  return controle;
}

// Hands each frame's data lines (joined) to interpretarLinha; comment frames (": ping") carry none.
async function lerQuadros(corpo, aoReceber) {
  const leitor = corpo.pipeThrough(new TextDecoderStream()).getReader();
  let resto = '';
  for (;;) {
    const { value, done } = await leitor.read();
    if (done) return;
    resto += value;
    for (let fim = resto.indexOf('\n\n'); fim >= 0; fim = resto.indexOf('\n\n')) {
      const dados = resto.slice(0, fim).split('\n').filter((l) => l.startsWith('data:'))
        .map((l) => l.slice(l.startsWith('data: ') ? 6 : 5)).join('\n');
      resto = resto.slice(fim + 2);
      const chamada = dados ? interpretarLinha(dados) : null;
      if (chamada) aoReceber(chamada);
    }
  }
}
