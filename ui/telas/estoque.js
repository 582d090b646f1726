// Stock screen: warehouse, product, boxes and/or bunches with the live conversion, post; the latest entries with
// their status, reprint, reversal, stuck entries and the queue flush.
import {
  botao, buscaProduto, campo, cartoes, confirmar, criar, dataHoraBr, erroDobrado, numeroBr, selecao,
} from '../componentes.js';
import { chamarProtegido } from '../supervisor.js';

const LIMITE_BUSCA = 40;
const ESPERA_CONVERSAO_MS = 250;

// Waiting is calm: only a refusal or a stuck entry is shown in red (it waits for a supervisor, not for the ERP).
const STATUS = {
  pendente: 'Na fila',
  incerto: 'Na fila',
  enviando: 'Enviando...',
  erro: 'Na fila',
  recusado: 'Recusado pelo ERP',
  travado: 'Travado',
  enviado: 'Enviado',
  estornado: 'Estornado',
};
const ESPERANDO = new Set(['pendente', 'incerto', 'enviando', 'erro']);
const PRESOS = new Set(['recusado', 'travado']);

// "2026-07-31T14:05:09" -> date and time, each kept in one piece, free to sit on two lines in a narrow list.
function quando(iso) {
  const [data, hora] = dataHoraBr(iso).split(' ');
  return [criar('span', { class: 'inteiro' }, data), hora ? ' ' : '', hora ? criar('span', { class: 'inteiro' }, hora) : ''];
}

// Newest first; entries without a time go last.
const maisNovoPrimeiro = (a, b) => String(b.criado_em || '').localeCompare(String(a.criado_em || ''));

// What the flush on request did, in the operator's words.
function textoFlush(f) {
  if (!f) return '';
  if (f.erro) return `Envio ao ERP falhou: ${f.erro}`;
  const partes = [`${f.enviados || 0} enviado(s)`];
  if (f.recusados) partes.push(`${f.recusados} recusado(s) pelo ERP`);
  if (f.travados) partes.push(`${f.travados} travado(s)`);
  partes.push(`${f.fila || 0} na fila`);
  return partes.join(', ') + '.';
}

// What became of the entry just made, in the operator's words: being sent (the answer came before the ERP's),
// sent with its document, refused (red: a supervisor decides), or calmly waiting in the queue.
function textoEnvio(qtdMacos, envio, item) {
  const qtd = `${numeroBr(qtdMacos)} maco(s)`;
  if (envio === 'enviado') {
    return criar('p', { class: 'ok-texto', dataset: { envio: 'enviado' } },
      `Enviado: lancamento de ${qtd} (doc ${(item && item.doc) || '-'}).`);
  }
  if (envio === 'recusado') {
    return criar('p', { class: 'erro-texto', dataset: { envio: 'recusado' } },
      `Lancamento de ${qtd} guardado, mas o ERP recusou: ${(item && item.erro) || 'veja a lista abaixo'}.`);
  }
  if (envio === 'enviando') {
    return criar('p', { class: 'aviso-texto', dataset: { envio: 'enviando' } }, `Lancamento de ${qtd}: Guardado; enviando ao ERP...`);
  }
  return criar('p', { class: 'aviso-texto', dataset: { envio: 'na_fila' } },
    `Lancamento de ${qtd} guardado; sera enviado quando o ERP voltar.`);
}

// The situation of an entry as the list shows it, for the line about the entry just made.
function envioDoItem(item) {
  // Not tried yet (pendente without a reason) or being posted: the background post has not answered.
  if (!item || item.status === 'enviando' || (item.status === 'pendente' && !item.erro)) return 'enviando';
  if (item.status === 'enviado' || item.status === 'estornado') return 'enviado';
  if (PRESOS.has(item.status)) return 'recusado';
  return 'na_fila';
}

export default {
  titulo: 'Lancamento de estoque',
  async montar(el, ctx) {
    // `ultimo`: the entry just made, whose outcome the line under "Lancar" follows.
    const estado = { armazem: '', cod: '', ultimo: null };

    const armazens = criar('div', { class: 'armazens' });
    const busca = buscaProduto({
      chamar: ctx.chamar, argumentos: { limite: LIMITE_BUSCA }, aoFalhar: (res) => ctx.marcarCampo(res, el),
      aoEscolher: (p) => escolherProduto(p),
      aoLimpar: () => { estado.cod = ''; converterLogo(); },
    });
    const estufas = criar('div', { class: 'estufas' });
    const quantidades = criar('div', { class: 'grade quantidades', dataset: { campo: 'qtd' }, tabindex: '-1' },
      campo({ rotulo: 'Caixas', nome: 'caixas', numerico: true, placeholder: 'Ex.: 2' }),
      campo({ rotulo: 'Macos', nome: 'macos', numerico: true, placeholder: 'Ex.: 10,5' }));
    const conversao = criar('p', { class: 'conversao', 'aria-live': 'polite' });
    const situacao = criar('div', { class: 'situacao', 'aria-live': 'polite' });
    const pergunta = criar('div', { class: 'confirmacao', hidden: true, role: 'alertdialog' });
    // Where the supervisor password is asked for the actions that are the supervisor's decision.
    const senhaSupervisor = criar('div', { class: 'senha-area' });
    const resumoFila = criar('p', { class: 'resumo-fila' });
    const travados = criar('div', { class: 'acoes travados', hidden: true });
    const lista = criar('div', { class: 'lista-lancamentos' });

    const entrada = (nome) => quantidades.querySelector(`input[name=${nome}]`);

    function marcarEscolha(grade, valor) {
      grade.querySelectorAll('.cartao').forEach((c) => c.classList.toggle('escolhido', c.dataset.valor === valor));
    }

    async function carregarArmazens() {
      const [res, cfg] = await Promise.all([ctx.chamar('list_armazens'), ctx.chamar('get_config')]);
      const itens = res.ok ? res.itens : [];
      const padrao = cfg.ok ? String(cfg.cfg.mov_armazem || '').trim() : '';
      estado.armazem = itens.some((a) => a.cod === padrao) ? padrao : (itens.length === 1 ? itens[0].cod : '');
      const grade = cartoes(itens.map((a) => ({ valor: a.cod, titulo: a.cod, detalhe: a.desc })), (item) => {
        estado.armazem = item.valor;
        marcarEscolha(grade, item.valor);
      }, { nome: 'armazem' });
      grade.tabIndex = -1;
      marcarEscolha(grade, estado.armazem);
      armazens.replaceChildren(criar('span', { class: 'rotulo' }, 'Armazem'),
        itens.length ? grade : criar('p', { class: 'indisponivel' }, 'Nenhum armazem no cadastro. Sincronize.'));
    }

    async function carregarEstufas() {
      const res = await ctx.chamar('list_estufas', estado.cod ? { produto: estado.cod } : {});
      const itens = res.ok ? res.itens : [];
      estufas.replaceChildren(selecao({ rotulo: 'Estufa (opcional)', nome: 'estufa',
        opcoes: [{ valor: '', texto: '(nenhuma)' }, ...itens.map((e) => ({ valor: e.cod, texto: e.label || `${e.cod} - ${e.desc || ''}` }))] }));
    }

    function escolherProduto(p) {
      estado.cod = p.cod;
      carregarEstufas();
      converter();
    }

    // Live preview: the native side reads the typed text; the page never converts numbers itself.
    let ultimaConversao = 0;
    let espera = null;
    async function converter() {
      const minha = ++ultimaConversao;
      const caixas = entrada('caixas').value;
      const macos = entrada('macos').value;
      if (!caixas.trim() && !macos.trim()) { conversao.textContent = ''; conversao.className = 'conversao'; return; }
      const res = await ctx.chamar('converter_qtd', { cod: estado.cod, caixas, macos });
      if (minha !== ultimaConversao) return;
      if (res.ok) {
        conversao.className = 'conversao ok-texto';
        conversao.textContent = `= ${numeroBr(res.macos)} maco(s)`
          + (res.caixas === null || res.caixas === undefined ? '' : ` / ${numeroBr(res.caixas)} caixa(s)`);
      } else {
        conversao.className = 'conversao erro-texto';
        conversao.textContent = res.erro;
      }
    }
    const converterLogo = () => { clearTimeout(espera); espera = setTimeout(converter, ESPERA_CONVERSAO_MS); };

    // A reversed entry has no box left to label: it offers neither reprint nor reversal.
    function linhaDaLista(item) {
      const acoes = criar('div', { class: 'acoes-linha' });
      if (item.status !== 'estornado') acoes.appendChild(botao('Reimprimir', () => reimprimir(item), { nome: 'reimprimir', classe: 'compacto' }));
      if (item.status === 'enviado') acoes.appendChild(botao('Estornar', () => estornar(item), { nome: 'estornar', classe: 'compacto' }));
      return criar('tr', { dataset: { ref: item.ref, status: item.status } },
        criar('td', { class: 'quando' }, quando(item.criado_em)),
        criar('td', {}, criar('strong', {}, item.produto), ' ', criar('span', { class: 'desc' }, item.desc || '')),
        criar('td', { class: 'num', dataset: { rotulo: 'Macos' } }, numeroBr(item.qtd, 3)),
        criar('td', { class: 'status status-' + item.status + (PRESOS.has(item.status) ? ' erro-texto' : '') },
          STATUS[item.status] || item.status,
          item.erro && item.status !== 'enviado' ? erroDobrado(item.erro, PRESOS.has(item.status) ? 'Ver motivo' : 'Motivo') : null),
        criar('td', { class: 'doc', dataset: { rotulo: 'Doc.' } }, item.doc || '-'),
        criar('td', { class: 'acoes-celula' }, acoes));
    }

    async function carregarLista() {
      const res = await ctx.chamar('list_pendentes');
      const itens = res.ok ? [...res.itens].sort(maisNovoPrimeiro) : [];
      const naFila = itens.filter((i) => ESPERANDO.has(i.status)).length;
      const presos = itens.filter((i) => PRESOS.has(i.status)).length;
      resumoFila.textContent = `Na fila: ${naFila}` + (presos ? ` - recusados ou travados: ${presos}` : '');
      travados.hidden = presos === 0;
      if (estado.ultimo && res.ok) {
        const item = itens.find((i) => i.ref === estado.ultimo.ref);
        const envio = envioDoItem(item);
        if (envio !== 'enviando') {
          situacao.querySelector('[data-envio]')?.replaceWith(textoEnvio(estado.ultimo.qtd, envio, item));
          estado.ultimo = null;
        }
      }
      lista.replaceChildren(itens.length
        ? criar('table', { class: 'tabela lancamentos lista-compacta' },
          criar('thead', {}, criar('tr', {}, ...['Quando', 'Produto', 'Macos', 'Situacao', 'Doc.', ''].map((t) => criar('th', {}, t)))),
          criar('tbody', {}, ...itens.map(linhaDaLista)))
        : criar('p', { class: 'indisponivel' }, 'Nenhum lancamento ainda.'));
    }

    function mostrar(texto, tipo = 'ok') {
      situacao.replaceChildren(criar('p', { class: tipo === 'ok' ? 'ok-texto' : 'erro-texto' }, texto));
    }

    // The identification label's line follows its job to what the printer did: "impressa" only once it has it.
    async function seguirEtiqueta(trabalho, linha) {
      const FINAIS = { impresso: 'impressa', falhou: 'falhou', parado: 'parada', recusado: 'nao impressa', interrompido: 'interrompida' };
      for (;;) {
        const r = await ctx.chamar('estado_impressao', { trabalho });
        if (!r.ok || !linha.isConnected) return;
        if (r.fim) {
          const ok = r.fase === 'impresso';
          linha.textContent = ok ? 'Etiqueta: impressa' : `Etiqueta: ${FINAIS[r.fase] || r.fase}. ${r.msg}`;
          linha.className = `etiqueta-lancamento ${ok ? 'ok-texto' : 'erro-texto'}`;
          linha.dataset.fase = r.fase;
          return;
        }
        await new Promise((resolve) => setTimeout(resolve, 300));
      }
    }

    let lancando = false;
    async function lancar() {
      if (lancando) return;
      lancando = true;
      try {
        ctx.marcarCampo(null, el);
        situacao.replaceChildren();
        const arg = {
          armazem: estado.armazem, cod: estado.cod,
          caixas: entrada('caixas').value, macos: entrada('macos').value,
          estufa: (estufas.querySelector('select') || {}).value || '',
        };
        let res = await ctx.chamar('enfileirar_estoque', arg);
        // A large entry comes back as a question with its figures; it goes only on the operator's yes.
        if (!res.ok && res.campo === 'confirmado') {
          if (!(await confirmar(pergunta, res.erro, 'Lancar'))) return;
          res = await ctx.chamar('enfileirar_estoque', { ...arg, confirmado: true });
        }
        if (!res.ok) { ctx.marcarCampo(res, el); return; }
        estado.ultimo = res.envio === 'enviando' ? { ref: res.ref, qtd: res.qtd_macos } : null;
        const linhaEtiqueta = criar('p', { class: 'etiqueta-lancamento' }, `Etiqueta: ${res.etiqueta}`);
        situacao.replaceChildren(textoEnvio(res.qtd_macos, res.envio), linhaEtiqueta);
        if (res.etiqueta_trabalho) seguirEtiqueta(res.etiqueta_trabalho, linhaEtiqueta);
        entrada('caixas').value = '';
        entrada('macos').value = '';
        conversao.textContent = '';
        await carregarLista();
      } finally {
        lancando = false;
      }
    }

    // "Tentar agora": both queues go to the ERP in the background; the list follows the queue notice.
    async function tentarAgora() {
      const res = await ctx.chamar('tentar_agora');
      if (!res.ok) { ctx.marcarCampo(res); return; }
      mostrar(res.msg);
    }

    async function enviarFila() {
      const res = await ctx.chamar('flush_estoque');
      if (!res.ok) { ctx.marcarCampo(res); return; }
      if (res.em_andamento) mostrar('Envio da fila ja em andamento.');
      else mostrar(`Fila enviada: ${textoFlush(res)}`, res.recusados || res.travados ? 'erro' : 'ok');
      await carregarLista();
    }

    // The background resend moved the queue: show it without a tap.
    const aoMudarFila = () => {
      if (!el.isConnected) { window.removeEventListener('filas-atualizadas', aoMudarFila); return; }
      carregarLista();
    };
    window.addEventListener('filas-atualizadas', aoMudarFila);

    async function reimprimir(item) {
      const res = await ctx.chamar('reimprimir_etiqueta', { ref: item.ref });
      if (!res.ok) { ctx.marcarCampo(res); return; }
      ctx.toast(res.msg);
    }

    async function estornar(item) {
      if (!(await confirmar(pergunta, `Estornar ${numeroBr(item.qtd, 3)} maco(s) de ${item.produto} (doc ${item.doc || '-'})?`, 'Estornar'))) return;
      const res = await chamarProtegido(ctx, senhaSupervisor, 'estornar', { ref: item.ref });
      if (!res.ok) { mostrar(res.erro, 'erro'); return; }
      mostrar(res.msg);
      await carregarLista();
    }

    async function reprocessar() {
      const res = await chamarProtegido(ctx, senhaSupervisor, 'reprocessar_travados');
      if (res.ok) mostrar(`${res.n} lancamento(s) de volta na fila.`);
      else mostrar(res.erro, 'erro');
      await carregarLista();
    }

    async function descartar() {
      if (!(await confirmar(pergunta, 'Descartar os lancamentos travados? Eles nao serao enviados ao ERP.', 'Descartar'))) return;
      const res = await chamarProtegido(ctx, senhaSupervisor, 'descartar_travados');
      if (res.ok) mostrar(`${res.n} lancamento(s) travado(s) descartado(s).`);
      else mostrar(res.erro, 'erro');
      await carregarLista();
    }

    entrada('caixas').addEventListener('input', converterLogo);
    entrada('macos').addEventListener('input', converterLogo);
    travados.append(
      botao('Reenviar travados', reprocessar, { nome: 'reprocessar' }),
      botao('Descartar travados', descartar, { nome: 'descartar' }));

    el.append(
      armazens,
      criar('div', { class: 'grade' }, busca.campo, busca.escolhido, estufas),
      busca.resultados,
      quantidades,
      pergunta,
      senhaSupervisor,
      criar('div', { class: 'acoes acao-principal' }, botao('Lancar', lancar, { primario: true, nome: 'lancar' }), conversao),
      situacao,
      criar('section', { class: 'secao ultimos' },
        criar('h2', {}, 'Ultimos lancamentos'),
        criar('div', { class: 'acoes' }, resumoFila, botao('Enviar fila', enviarFila, { nome: 'enviar-fila' }),
          botao('Tentar agora', tentarAgora, { nome: 'tentar-agora' })),
        travados,
        lista));

    await Promise.all([carregarArmazens(), carregarEstufas(), busca.buscar(), carregarLista()]);
  },
};
