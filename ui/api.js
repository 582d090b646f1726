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

export function ouvirEventos(aoReceber) {
  if (!token || typeof EventSource === 'undefined') return null;
  const fonte = new EventSource('/api/eventos?t=' + encodeURIComponent(token));
  fonte.onmessage = (ev) => {
    const chamada = interpretarLinha(ev.data);
    if (chamada) aoReceber(chamada);
  };
  return fonte;
}
