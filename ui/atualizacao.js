// Update banner: the ready version, its release notes and the one-click "Atualizar agora".
import { botao, criar } from './componentes.js';

// Shows (or refreshes) the banner for a ready update. `info` is {versao, novidades}; `chamar(nome, arg)` is the
// bridge call; `banner` defaults to the shell's #banner-atualizacao. Every text goes in as text, never as markup.
export function mostrarAtualizacao(info, chamar, banner = document.getElementById('banner-atualizacao')) {
  if (!banner || !info) return;
  const versao = String(info.versao ?? '');
  const novidades = Array.isArray(info.novidades) ? info.novidades.map((n) => String(n)) : [];

  const situacao = criar('span', { class: 'atualizacao-situacao', role: 'status' });
  const atualizar = botao('Atualizar agora', async () => {
    atualizar.disabled = true;
    depois.disabled = true;
    situacao.textContent = 'Instalando...';
    let res;
    try {
      res = await chamar('aplicar_atualizacao', {});
    } catch (e) {
      res = { ok: false, erro: 'Falha ao iniciar a atualizacao.' };
    }
    if (res && res.ok) {
      situacao.textContent = `Instalando a versao ${versao}. O aplicativo vai fechar e abrir de novo sozinho.`;
      return;
    }
    situacao.textContent = (res && res.erro) || 'Falha ao iniciar a atualizacao.';
    atualizar.disabled = false;
    depois.disabled = false;
  }, { primario: true, nome: 'aplicar-atualizacao' });
  // The watcher announces again at the next hourly check; hiding only clears the screen for now.
  const depois = botao('Depois', () => { banner.hidden = true; }, { nome: 'adiar-atualizacao' });

  const lista = novidades.length
    ? criar('ul', { class: 'atualizacao-novidades' }, ...novidades.map((n) => criar('li', {}, n)))
    : null;
  const textos = criar('div', { class: 'atualizacao-textos' }, criar('strong', {}, `Nova versao ${versao} pronta para instalar`), lista);
  const acoes = criar('div', { class: 'atualizacao-acoes' }, atualizar, depois);
  banner.replaceChildren(textos, acoes, situacao);
  banner.dataset.versao = versao;
  banner.hidden = false;
}
