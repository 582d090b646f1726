// Label screen: choose product, date, greenhouse, preparer and number of labels; preview, then print.
import { botao, buscaProduto, campo, campoData, cartoes, confirmar, criar, dataBr, lerDataBr, lerFormulario, selecao }
  from '../componentes.js';
import { acompanharTrabalho, linhaEstadoImpressora, mostrarEstadoImpressora, mostrarPreparando, novaChaveTrabalho }
  from './resultado_impressao.js';
import { chamarProtegido } from '../supervisor.js';

// Above this many labels in one job the operator confirms first, once every field has passed the program's checks.
const CONFIRMAR_ACIMA_DE = 100;
const LIMITE_BUSCA = 40;
const AVISO_DATA_PASSADA = "A data da etiqueta e' anterior a hoje.";

export default {
  titulo: 'Etiqueta de caixa',
  async montar(el, ctx) {
    const estado = { cod: '', estufa: '' };

    const previa = criar('div', { class: 'previa', 'aria-live': 'polite' });
    // Any change of what the label would carry makes the preview on screen a lie: it goes at once.
    // `mudancas` counts them, so a preview answered after a change is dropped too.
    let mudancas = 0;
    const limparPrevia = () => { mudancas += 1; previa.replaceChildren(); };
    const busca = buscaProduto({
      chamar: ctx.chamar, argumentos: { limite: LIMITE_BUSCA }, aoFalhar: (res) => ctx.marcarCampo(res, el),
      aoEscolher: (p) => escolherProduto(p),
      aoLimpar: () => { estado.cod = ''; limparPrevia(); },
    });
    const estufas = criar('div', { class: 'estufas', dataset: { campo: 'estufa' } });
    const preparadores = criar('div', { class: 'preparadores' });
    const dados = criar('div', { class: 'grade' },
      campoData({ rotulo: 'Data de fabricacao', nome: 'dtfab', valor: dataBr(new Date()) }),
      campo({ rotulo: 'Quantidade de etiquetas', nome: 'qtd_etq', valor: '1', numerico: true }),
      preparadores);
    dados.addEventListener('input', limparPrevia);
    dados.addEventListener('change', limparPrevia);
    const pergunta = criar('div', { class: 'confirmacao', hidden: true, role: 'alertdialog' });
    const senhaSupervisor = criar('div', { class: 'senha-area' });
    const situacao = criar('div', { class: 'situacao', 'aria-live': 'polite' });
    const estadoImpressora = criar('div', { class: 'linha-impressora', 'aria-live': 'polite' });
    const interrompidos = criar('div', { class: 'interrompidos', 'aria-live': 'polite' });

    const pedido = () => {
      const f = lerFormulario(dados);
      return { cod: estado.cod, dtfab: lerDataBr(f.dtfab), qtd_etq: f.qtd_etq, estufa: estado.estufa, oper_cod: f.oper_cod || '' };
    };

    async function carregarEstufas() {
      const res = await ctx.chamar('list_estufas', estado.cod ? { produto: estado.cod } : {});
      const itens = res.ok ? res.itens : [];
      if (!itens.some((e) => e.cod === estado.estufa)) estado.estufa = itens.length === 1 ? itens[0].cod : '';
      const grade = cartoes(itens.map((e) => ({ valor: e.cod, titulo: e.label || e.cod })), (item) => {
        if (estado.estufa !== item.valor) limparPrevia();
        estado.estufa = item.valor;
        grade.querySelectorAll('.cartao').forEach((c) => c.classList.toggle('escolhido', c.dataset.valor === item.valor));
      }, { nome: 'estufa' });
      grade.querySelectorAll('.cartao').forEach((c) => c.classList.toggle('escolhido', c.dataset.valor === estado.estufa));
      estufas.replaceChildren(criar('span', { class: 'rotulo' }, 'Estufa'),
        itens.length ? grade : criar('p', { class: 'indisponivel' }, 'Nenhuma estufa no cadastro. Sincronize.'));
    }

    async function carregarPreparadores() {
      const res = await ctx.chamar('list_preparadores');
      const itens = res.ok ? res.itens : [];
      preparadores.replaceChildren(selecao({ rotulo: 'Preparador', nome: 'oper_cod',
        opcoes: [{ valor: '', texto: '(escolha)' }, ...itens.map((p) => ({ valor: p.cod, texto: `${p.cod} - ${p.desc || ''}` }))] }));
    }

    function escolherProduto(p) {
      estado.cod = p.cod;
      limparPrevia();
      carregarEstufas();
    }

    function mostrarPrevia(res) {
      const r = res.resumo || {};
      const linhas = [
        ['Produto', `${r.cod || ''} - ${r.desc || ''}`], ['Qtd. por caixa', `${r.qtd_2um || ''} UN`],
        ['Unidade', `${r.unid || ''} ${r.unid_nome ? '- ' + r.unid_nome : ''}`], ['Estufa', r.estufa_nome || r.estufa || ''],
        ['Preparador', `${r.operador_cod || ''} ${r.operador_nome || ''}`], ['Fabricacao', r.dtfab_br || ''],
        ['Lote', r.lote_legivel || ''],
        ['Estacao', r.estacao_derivada ? `${r.estacao || ''} (derivada do nome da maquina)` : (r.estacao || '')],
      ];
      const imagem = res.preview_png
        ? criar('img', { class: 'imagem-previa', src: res.preview_png, alt: 'Previa da etiqueta' }) : null;
      previa.replaceChildren(
        imagem || criar('p', { class: 'indisponivel' }, 'Previa da imagem indisponivel.'),
        criar('dl', { class: 'resumo' }, ...linhas.flatMap(([k, v]) => [criar('dt', {}, k), criar('dd', {}, v)])));
      // The preview sits below the form: bring it into view, again once the image has its height.
      const mostrarNaTela = () => { if (previa.isConnected) previa.scrollIntoView({ block: 'start' }); };
      mostrarNaTela();
      if (imagem && !imagem.complete) imagem.addEventListener('load', mostrarNaTela, { once: true });
    }

    async function previsualizar() {
      ctx.marcarCampo(null, el);
      const antes = mudancas;
      const res = await ctx.chamar('preparar_etiqueta', pedido());
      if (antes !== mudancas) return;
      if (!res.ok) { ctx.marcarCampo(res, el); return; }
      mostrarPrevia(res);
    }

    // The product field takes the next scan: focus goes back to it after a print and after any question.
    const focarProduto = () => busca.input.focus();
    const temImpressora = () => !!(ctx.contexto && ctx.contexto.impressora);
    const lerEstadoImpressora = () => (temImpressora() ? mostrarEstadoImpressora(ctx, estadoImpressora) : null);

    function ocupar(sim) {
      botaoImprimir.disabled = sim;
      if (sim) botaoImprimir.setAttribute('aria-busy', 'true'); else botaoImprimir.removeAttribute('aria-busy');
    }

    // Asks for the print and follows it from the first moment; resolves with the call's answer.
    // `chamada` is how the call goes out: plain, or asking the supervisor password when the program wants it.
    async function enviar(arg, n, chamada = (a) => ctx.chamar('imprimir_etiqueta', a)) {
      const chave = novaChaveTrabalho();
      mostrarPreparando(situacao, n);
      const resposta = chamada({ ...arg, trabalho: chave });
      const { resposta: res } = await acompanharTrabalho(ctx, situacao, chave, resposta, { total: n });
      return res;
    }

    let imprimindo = false;
    async function imprimir() {
      if (imprimindo) return;
      imprimindo = true;
      ocupar(true);
      let focar = true;
      try {
        ctx.marcarCampo(null, el);
        situacao.textContent = '';
        const arg = pedido();
        const n = Number(String(arg.qtd_etq).trim());
        const qtd = Number.isInteger(n) && n > 0 ? n : 1;
        if (Number.isInteger(n) && n > CONFIRMAR_ACIMA_DE) {
          // Every field is checked (and the preview shown) before the operator is asked about a big job, so the
          // question names exactly what would print.
          const prev = await ctx.chamar('preparar_etiqueta', arg);
          if (!prev.ok) { ctx.marcarCampo(prev, el); focar = false; return; }
          mostrarPrevia(prev);
          const r = prev.resumo || {};
          const texto = `Imprimir ${n} etiquetas de ${r.cod || arg.cod} - ${r.desc || ''}, data ${r.dtfab_br || arg.dtfab}?`;
          if (!(await confirmar(pergunta, texto, `Imprimir ${n}`))) return;
        }
        lerEstadoImpressora();
        let res = await enviar(arg, qtd);
        if (res && !res.ok && res.campo === 'dtfab' && String(res.erro).startsWith(AVISO_DATA_PASSADA)) {
          situacao.replaceChildren();
          if (!(await confirmar(pergunta, `A data ${arg.dtfab} e' anterior a hoje. Imprimir com esta data?`, 'Imprimir com esta data'))) return;
          // A date further back than the supervisor allows asks the supervisor password here.
          res = await enviar({ ...arg, data_passada_ok: true }, qtd,
            (a) => chamarProtegido(ctx, senhaSupervisor, 'imprimir_etiqueta', a));
        }
        // The program stopped answering: the job's area already says so, in words an operator reads.
        if (res && !res.ok && res.semResposta) return;
        if (res && !res.ok && (res.campo === 'impressora' || !res.campo)) {
          // The printer cannot take the job now: the reason and the next step in place of the result.
          situacao.replaceChildren(criar('p', { class: 'resultado-impressao erro-texto', role: 'alert' }, res.erro));
          return;
        }
        if (res && !res.ok) { situacao.replaceChildren(); ctx.marcarCampo(res, el); focar = false; }
      } finally {
        imprimindo = false;
        ocupar(false);
        // The printer's state after every job, so that no stale line stands beside the result.
        lerEstadoImpressora();
        if (focar) focarProduto();
      }
    }
    const botaoImprimir = botao('Imprimir', imprimir, { primario: true, nome: 'imprimir' });

    // A code derived from the host name may be another station's too: the collector then drops the second box.
    const estacao = (ctx.contexto && ctx.contexto.estacao) || {};
    const avisoEstacao = estacao.derivada
      ? criar('p', { class: 'aviso-texto aviso-estacao', role: 'note' },
        `Codigo da estacao derivado do nome da maquina (${estacao.codigo || '?'}): outra estacao pode ter o mesmo. `
        + 'Peca ao supervisor para definir o codigo em Configuracoes.')
      : null;
    if (avisoEstacao) el.append(avisoEstacao);

    // Label jobs the program did not finish (closed, killed, a crash): what came out and what is missing, with the
    // supervisor's reprint of the missing serials or the discard.
    async function mostrarInterrompidos() {
      const r = await ctx.chamar('trabalhos_interrompidos');
      interrompidos.replaceChildren(...((r.ok && r.itens) || []).map(cartaoInterrompido));
    }

    function cartaoInterrompido(t) {
      const faltam = t.faltam.length ? `Faltaram ${t.faltam.length}: ${t.faltam_resumo}.` : 'Nenhum serial ficou sem sair.';
      const semSerial = t.sem_serial > 0 ? ` ${t.sem_serial} etiqueta(s) nem chegaram a ter serial; imprima-as de novo se precisar.` : '';
      const area = criar('div', { class: 'acoes' });
      const cartao = criar('div', { class: 'trabalho-interrompido erro-texto', role: 'alert', dataset: { trabalho: t.trabalho } },
        criar('p', { class: 'titulo-interrompido' }, `Impressao interrompida em ${t.data_br}: ${t.cod} - ${t.descricao}`),
        criar('p', { class: 'contas-interrompido' },
          `Pedidas: ${t.pedidas}. Chegaram a impressora: ${t.chegaram}. ${faltam}${semSerial}`),
        area);
      const acao = async (nome) => {
        const r = await chamarProtegido(ctx, cartao, nome, { trabalho: t.trabalho });
        if (!r.ok) { ctx.toast(r.erro, 'erro'); focarProduto(); return; }
        cartao.remove();
        if (nome === 'reimprimir_faltantes') {
          ocupar(true);
          try {
            await acompanharTrabalho(ctx, situacao, r.trabalho, r, { total: r.impressas });
          } finally {
            ocupar(false);
            lerEstadoImpressora();
          }
        }
        focarProduto();
      };
      if (t.faltam.length) area.append(botao('Reimprimir as que faltaram', () => acao('reimprimir_faltantes'), { primario: true, nome: 'reimprimir-faltantes' }));
      area.append(botao('Descartar', () => acao('descartar_interrompido'), { nome: 'descartar-interrompido' }));
      return cartao;
    }

    el.append(
      interrompidos,
      criar('div', { class: 'grade' }, busca.campo, busca.escolhido),
      busca.resultados, estufas, dados, pergunta, senhaSupervisor,
      criar('div', { class: 'acoes acao-principal' },
        botao('Pre-visualizar', previsualizar, { nome: 'previsualizar' }),
        botaoImprimir),
      estadoImpressora, situacao, previa);

    const lerEstado = (ctx.contexto && ctx.contexto.impressora)
      ? mostrarEstadoImpressora(ctx, estadoImpressora)
      : Promise.resolve(estadoImpressora.replaceChildren(linhaEstadoImpressora(
        { ok: false, erro: 'Nenhuma impressora definida: escolha uma em Configuracoes.' })));
    await Promise.all([carregarEstufas(), carregarPreparadores(), busca.buscar(), lerEstado, mostrarInterrompidos()]);
  },
};
