// History screen: the production records this station posted in a window of days, deletion in the ERP (online
// only) and the stem export of exactly the rows listed; below, the journal of printed labels.
import { criar, botao, escapeCancela, numeroBr, tabela } from '../componentes.js';
import { montarDiario } from './diario.js';
import { chamarProtegido } from '../supervisor.js';

// The screen's own styles, loaded once from the page's origin.
function estilos() {
  if (document.querySelector('link[data-estilo="producao"]')) return;
  document.head.appendChild(criar('link', { rel: 'stylesheet', href: 'telas/producao.css', dataset: { estilo: 'producao' } }));
}

const JANELAS = [1, 7, 15, 30, 60, 90];
// An armed deletion that is not confirmed within this time goes back to a plain "Apagar".
const DESARMAR_MS = 5000;

// "dd/mm/aaaa" and "HH:MM[:SS]" -> a key that sorts by time.
function chaveTempo(l) {
  const m = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(String(l.data_br ?? ''));
  return (m ? m[3] + m[2] + m[1] : String(l.data ?? '')) + ' ' + String(l.hora ?? '');
}
const maisNovoPrimeiro = (a, b) => chaveTempo(b).localeCompare(chaveTempo(a));

export default {
  titulo: 'Historico de apontamentos',
  async montar(el, ctx) {
    estilos();
    const estado = { dias: 7, itens: [] };
    const janelas = criar('div', { class: 'cartoes janelas', 'data-campo': 'dias' });
    const resumo = criar('p', { class: 'hist-resumo', 'aria-live': 'polite' });
    const lista = criar('div', { class: 'hist-lista' });
    const exportar = botao('Exportar hastes (CSV)', async (ev) => {
      const b = ev.currentTarget;
      b.disabled = true;
      // The file is written from the rows on screen, so its total always matches what the operator sees.
      const r = await ctx.chamar('exportar_hastes_csv', { itens: estado.itens });
      b.disabled = false;
      if (!r.ok) return ctx.marcarCampo(r, el);
      ctx.toast(`Arquivo gravado: ${r.caminho} (${numeroBr(r.linhas)} linhas, ${numeroBr(r.hastes)} hastes)`, 'info');
      resumo.dataset.arquivo = r.caminho;
    }, { primario: true, nome: 'exportar' });
    // Deleting a record is the supervisor's decision: the password is asked here when needed.
    const senhaSupervisor = criar('div', { class: 'senha-area' });
    el.append(janelas, criar('div', { class: 'acoes' }, exportar), resumo, senhaSupervisor, lista);

    function desenharJanelas() {
      janelas.replaceChildren(...JANELAS.map((d) => criar('button', {
        type: 'button', class: 'cartao' + (d === estado.dias ? ' escolhido' : ''), dataset: { valor: String(d) },
        onclick: () => { estado.dias = d; carregar(); },
      }, criar('strong', {}, d === 1 ? '1 dia' : `${d} dias`))));
    }

    // Two taps instead of a dialog: the first arms the button, the second deletes. Only one row is armed at a
    // time, and an armed row left alone (or Escape) disarms it.
    let armado = null;
    function desarmar() {
      if (!armado) return;
      clearTimeout(armado.espera);
      armado.soltar();
      const b = armado.botao;
      delete b.dataset.armado;
      b.textContent = 'Apagar';
      b.classList.remove('primario');
      armado = null;
    }
    async function excluir(item, botaoExcluir) {
      if (botaoExcluir.dataset.armado !== '1') {
        desarmar();
        botaoExcluir.dataset.armado = '1';
        botaoExcluir.textContent = 'Confirmar exclusao';
        botaoExcluir.classList.add('primario');
        // Escape disarms at once, like any question.
        armado = { botao: botaoExcluir, espera: setTimeout(desarmar, DESARMAR_MS), soltar: escapeCancela(desarmar) };
        return;
      }
      desarmar();
      botaoExcluir.disabled = true;
      const r = await chamarProtegido(ctx, senhaSupervisor, 'excluir_apontamento', { ref: item.ref });
      botaoExcluir.disabled = false;
      if (!r.ok) return ctx.toast(r.erro, 'erro');
      ctx.toast(r.msg, 'info');
      await carregar();
    }

    async function carregar() {
      desenharJanelas();
      resumo.textContent = 'Carregando...';
      lista.replaceChildren();
      const r = await ctx.chamar('list_historico', { dias: estado.dias });
      if (!r.ok) {
        estado.itens = [];
        resumo.className = 'hist-resumo erro-texto';
        resumo.textContent = r.erro;
        return;
      }
      estado.itens = [...r.itens].sort(maisNovoPrimeiro);
      resumo.className = 'hist-resumo';
      resumo.textContent = `${r.qtd} apontamento(s) desta estacao em ${r.dias} dia(s): ${numeroBr(r.hastes)} hastes.`;
      if (!estado.itens.length) return;
      desarmar();
      const t = tabela([
        { titulo: 'Data', chave: (l) => l.data_br, classe: 'inteiro' },
        { titulo: 'Hora', chave: 'hora', classe: 'inteiro' },
        { titulo: 'Produto', chave: (l) => `${l.produto} ${l.descricao ?? ''}` },
        { titulo: 'Estufa', chave: 'estufa' },
        { titulo: 'Preparador', chave: (l) => (l.operador_nome ? `${l.operador} ${l.operador_nome}` : l.operador) },
        { titulo: 'Macos', chave: (l) => numeroBr(l.macos), numero: true },
        { titulo: 'Hastes', chave: (l) => numeroBr(l.hastes), numero: true },
        { titulo: '', chave: () => '' },
      ], estado.itens);
      t.classList.add('lista-compacta');
      t.querySelectorAll('tbody tr').forEach((tr, i) => {
        const celula = tr.lastElementChild;
        celula.className = 'acoes-celula';
        const b = botao('Apagar', () => excluir(estado.itens[i], b), { nome: 'apagar', classe: 'compacto' });
        celula.appendChild(b);
      });
      lista.append(t);
    }

    // The journal of printed labels lives on this screen too, in its own section.
    const diario = criar('section', { class: 'diario' });
    el.append(diario);
    await Promise.all([carregar(), montarDiario(diario, ctx)]);
  },
};
