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
// resolves with {ok:false, erro, campo:''} so every screen handles one shape.
export async function chamar(nome, arg = {}) {
  let resp;
  try {
    resp = await fetch('/api/' + encodeURIComponent(nome), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Authorization': 'Bearer ' + token },
      body: JSON.stringify(arg ?? {}),
    });
  } catch {
    // The browser's own words ("Failed to fetch") mean nothing to an operator.
    return { ok: false, erro: 'Sem resposta do aplicativo. Feche e abra o aplicativo de novo.', campo: '', semResposta: true };
  }
  let corpo = null;
  try { corpo = await resp.json(); } catch { corpo = null; }
  if (resp.status === 200 && corpo && typeof corpo === 'object') return corpo;
  if (resp.status === 404) return { ok: false, erro: 'Funcao ainda nao disponivel: ' + nome, campo: '', indisponivel: true };
  if (resp.status === 401) return { ok: false, erro: 'Sessao invalida. Feche e abra o aplicativo.', campo: '' };
  return { ok: false, erro: (corpo && corpo.erro) || ('Falha na chamada ' + nome + ' (' + resp.status + ')'), campo: '' };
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

export function ouvirEventos(aoReceber) {
  if (!token || typeof EventSource === 'undefined') return null;
  const fonte = new EventSource('/api/eventos?t=' + encodeURIComponent(token));
  fonte.onmessage = (ev) => {
    const chamada = interpretarLinha(ev.data);
    if (chamada) aoReceber(chamada);
  };
  return fonte;
}
