// Label screen: choose product, date, greenhouse, preparer and number of labels; preview, then print.
import { botao, buscaProduto, campo, campoData, cartoes, confirmar, criar, dataBr, lerDataBr, lerFormulario, selecao }
  from '../componentes.js';
import { acompanharTrabalho, linhaEstadoImpressora, mostrarEstadoImpressora } from './resultado_impressao.js';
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

    let imprimindo = false;
    async function imprimir() {
      if (imprimindo) return;
      imprimindo = true;
      try {
        ctx.marcarCampo(null, el);
        situacao.textContent = '';
        const arg = pedido();
        const n = Number(String(arg.qtd_etq).trim());
        if (Number.isInteger(n) && n > CONFIRMAR_ACIMA_DE) {
          // Every field is checked (and the preview shown) before the operator is asked about a big job, so the
          // question names exactly what would print.
          const prev = await ctx.chamar('preparar_etiqueta', arg);
          if (!prev.ok) { ctx.marcarCampo(prev, el); return; }
          mostrarPrevia(prev);
          const r = prev.resumo || {};
          const texto = `Imprimir ${n} etiquetas de ${r.cod || arg.cod} - ${r.desc || ''}, data ${r.dtfab_br || arg.dtfab}?`;
          if (!(await confirmar(pergunta, texto, `Imprimir ${n}`))) return;
        }
        let res = await ctx.chamar('imprimir_etiqueta', arg);
        if (!res.ok && res.campo === 'dtfab' && String(res.erro).startsWith(AVISO_DATA_PASSADA)) {
          if (!(await confirmar(pergunta, `A data ${arg.dtfab} e' anterior a hoje. Imprimir com esta data?`, 'Imprimir com esta data'))) return;
          // A date further back than the supervisor allows asks the supervisor password here.
          res = await chamarProtegido(ctx, senhaSupervisor, 'imprimir_etiqueta', { ...arg, data_passada_ok: true });
        }
        if (!res.ok && res.campo === 'impressora') {
          // The printer cannot take the job now: the reason and the next step in place of the result.
          situacao.replaceChildren(criar('p', { class: 'resultado-impressao erro-texto', role: 'alert' }, res.erro));
          if (ctx.contexto && ctx.contexto.impressora) await mostrarEstadoImpressora(ctx, estadoImpressora);
          return;
        }
        if (!res.ok) { ctx.marcarCampo(res, el); return; }
        botaoImprimir.disabled = true;
        botaoImprimir.setAttribute('aria-busy', 'true');
        const fim = await acompanharTrabalho(ctx, situacao, res);
        if (fim && fim.fase === 'recusado') await mostrarEstadoImpressora(ctx, estadoImpressora);
      } finally {
        imprimindo = false;
        botaoImprimir.disabled = false;
        botaoImprimir.removeAttribute('aria-busy');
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
    el.append(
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
    await Promise.all([carregarEstufas(), carregarPreparadores(), busca.buscar(), lerEstado]);
  },
};
