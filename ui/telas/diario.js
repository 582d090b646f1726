// Journal of labels on the history screen: which box had serial X and whether it came out (search by serial or lot,
// filter by state), the CSV export of what is found, and a supervisor's reprint of one label with its own serial.
import { botao, campo, criar, escapeCancela, selecao, tabela } from '../componentes.js';
import { acompanharTrabalho } from './resultado_impressao.js';

// Asks the supervisor password inline in `area` (with the last refusal, if any); resolves with it, or null on
// "Cancelar" or Escape.
function pedirSenha(area, ctx, recusa) {
  return new Promise((resolve) => {
    let soltar = () => {};
    const fechar = (v) => { soltar(); area.replaceChildren(); area.hidden = true; resolve(v); };
    const form = criar('form', { class: 'diario-senha', autocomplete: 'off' },
      criar('p', { class: 'pergunta' }, 'Reimpressao: senha do supervisor.'),
      campo({ rotulo: 'Senha do supervisor', nome: 'senha', tipo: 'password' }),
      criar('div', { class: 'acoes' },
        criar('button', { type: 'submit', class: 'botao primario', name: 'confirmar' }, 'Reimprimir'),
        botao('Cancelar', () => fechar(null), { nome: 'cancelar' })));
    form.addEventListener('submit', (ev) => { ev.preventDefault(); fechar(form.querySelector('input[name=senha]').value); });
    area.replaceChildren(form);
    area.hidden = false;
    soltar = escapeCancela(() => fechar(null));
    if (recusa) ctx.marcarCampo(recusa, form);
    form.querySelector('input[name=senha]').focus();
  });
}

// The journal's states as the operator reads them.
const SITUACOES = {
  pendente: 'a caminho', enviada: 'enviada', impressa: 'impressa', falhou: 'falhou', cancelada: 'cancelada',
  interrompida: 'interrompida',
};

export async function montarDiario(el, ctx) {
  const estado = { termo: '' };
  const filtroSituacao = selecao({ rotulo: 'Situacao', nome: 'situacao_diario', opcoes: [{ valor: '', texto: '(todas)' },
    ...['impressa', 'enviada', 'falhou', 'cancelada', 'interrompida'].map((v) => ({ valor: v, texto: SITUACOES[v] }))] });
  const filtro = () => filtroSituacao.querySelector('select');
  const busca = campo({ rotulo: 'Serial ou lote', nome: 'termo_diario', placeholder: 'Ex.: G1A2B3C4D' });
  const entrada = busca.querySelector('input');
  const resumo = criar('p', { class: 'diario-resumo', 'aria-live': 'polite' });
  const senhaArea = criar('div', { class: 'confirmacao', hidden: true, role: 'alertdialog' });
  const resultado = criar('div', { class: 'situacao diario-resultado', 'aria-live': 'polite' });
  const lista = criar('div', { class: 'diario-lista' });

  async function reimprimir(item) {
    let r = await ctx.chamar('reimprimir_serial', { serial: item.serial });
    // The supervisor password, asked again after a wrong one; the password is kept only for this call.
    while (!r.ok && r.campo === 'senha') {
      const senha = await pedirSenha(senhaArea, ctx, r.erro.startsWith('Digite') ? null : r);
      if (senha === null) return;
      r = await ctx.chamar('reimprimir_serial', { serial: item.serial, senha });
    }
    if (!r.ok) {
      resultado.replaceChildren(criar('p', { class: 'resultado-impressao erro-texto', role: 'alert' }, r.erro));
      return;
    }
    const { estado: fim } = await acompanharTrabalho(ctx, resultado, r.trabalho, r, { total: 1 });
    if (fim) await buscar();
  }

  async function buscar() {
    estado.termo = entrada.value.trim();
    resumo.textContent = 'Buscando...';
    const r = await ctx.chamar('buscar_impressas', { termo: estado.termo, situacao: filtro().value });
    lista.replaceChildren();
    if (!r.ok) { resumo.textContent = r.erro; resumo.className = 'diario-resumo erro-texto'; return; }
    resumo.className = 'diario-resumo';
    resumo.textContent = r.itens.length
      ? (estado.termo ? `${r.qtd} etiqueta(s) para "${estado.termo}".` : `${r.qtd} etiqueta(s) impressas nos ultimos 7 dias.`)
      : (estado.termo ? `Nenhuma etiqueta impressa com "${estado.termo}".` : 'Nenhuma etiqueta impressa nos ultimos 7 dias.');
    if (!r.itens.length) return;
    const t = tabela([
      { titulo: 'Impressa', chave: (l) => `${l.data_br} ${l.hora}`, classe: 'inteiro' },
      { titulo: 'Serial', chave: (l) => (l.reimpressao ? `${l.serial} (reimpressao)` : l.serial) },
      { titulo: 'Lote', chave: 'lote_legivel' },
      { titulo: 'Produto', chave: (l) => `${l.cod} ${l.descricao ?? ''}` },
      { titulo: 'Fabricacao', chave: 'dtfab_br' },
      { titulo: 'Estufa', chave: 'estufa' },
      { titulo: 'Preparador', chave: (l) => `${l.operador_cod} ${l.operador_nome ?? ''}` },
      { titulo: 'Impressora', chave: (l) => (l.job ? `${l.impressora} #${l.job}` : l.impressora) },
      { titulo: 'Situacao', chave: (l) => (l.motivo ? `${SITUACOES[l.situacao] || l.situacao}: ${l.motivo}` : (SITUACOES[l.situacao] || l.situacao)) },
      { titulo: '', chave: () => '' },
    ], r.itens);
    // A row of its cells in a narrow window or with large text, like the other lists.
    t.classList.add('diario-tabela', 'lista-compacta');
    t.querySelectorAll('tbody tr').forEach((tr, i) => {
      const item = r.itens[i];
      tr.dataset.serial = item.serial;
      tr.dataset.situacao = item.situacao;
      if (item.reimpressao) tr.classList.add('reimpressao');
      tr.lastElementChild.className = 'acoes-celula';
      tr.lastElementChild.appendChild(botao('Reimprimir', () => reimprimir(item), { nome: 'reimprimir', classe: 'compacto' }));
    });
    lista.append(t);
  }

  const exportar = botao('Exportar (CSV)', async (ev) => {
    const b = ev.currentTarget;
    b.disabled = true;
    const r = await ctx.chamar('exportar_impressas_csv', { termo: entrada.value.trim(), situacao: filtro().value });
    b.disabled = false;
    if (!r.ok) return ctx.toast(r.erro, 'erro');
    ctx.toast(`Arquivo gravado: ${r.caminho} (${r.linhas} linhas)`, 'info');
    resumo.dataset.arquivo = r.caminho;
  }, { nome: 'exportar-diario' });

  entrada.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); buscar(); } });
  filtro().addEventListener('change', () => buscar());
  el.append(
    criar('h2', { class: 'diario-titulo' }, 'Etiquetas impressas'),
    criar('div', { class: 'grade' }, busca, filtroSituacao),
    criar('div', { class: 'acoes' }, botao('Buscar', buscar, { primario: true, nome: 'buscar-diario' }), exportar),
    senhaArea, resultado, resumo, lista);
  await buscar();
}
