// Label screen: choose product, date, greenhouse, preparer and number of labels; preview, then print.
import { botao, campo, cartoes, confirmar, criar, lerFormulario, selecao } from '../componentes.js';

// Above this many labels in one job the operator confirms first (the operation itself has no upper bound).
const CONFIRMAR_ACIMA_DE = 100;
const LIMITE_BUSCA = 40;
const AVISO_DATA_PASSADA = "A data da etiqueta e' anterior a hoje.";

function hojeBr() {
  const d = new Date();
  const dois = (n) => String(n).padStart(2, '0');
  return `${dois(d.getDate())}/${dois(d.getMonth() + 1)}/${d.getFullYear()}`;
}

export default {
  titulo: 'Etiqueta de caixa',
  async montar(el, ctx) {
    const estado = { cod: '', estufa: '' };

    const busca = campo({ rotulo: 'Produto (codigo ou descricao)', nome: 'termo', placeholder: 'Ex.: ROSA 60' });
    const escolhido = criar('div', { class: 'produto-escolhido', dataset: { campo: 'cod' }, 'aria-live': 'polite' },
      'Nenhum produto escolhido.');
    const resultados = criar('div', { class: 'resultados-produto' });
    const estufas = criar('div', { class: 'estufas', dataset: { campo: 'estufa' } });
    const preparadores = criar('div', { class: 'preparadores' });
    const dados = criar('div', { class: 'grade' },
      campo({ rotulo: 'Data de fabricacao', nome: 'dtfab', valor: hojeBr(), placeholder: 'dd/mm/aaaa', numerico: true }),
      campo({ rotulo: 'Quantidade de etiquetas', nome: 'qtd_etq', valor: '1', numerico: true }),
      preparadores);
    const pergunta = criar('div', { class: 'confirmacao', hidden: true, role: 'alertdialog' });
    const previa = criar('div', { class: 'previa', 'aria-live': 'polite' });
    const situacao = criar('div', { class: 'situacao', 'aria-live': 'polite' });

    const pedido = () => {
      const f = lerFormulario(dados);
      return { cod: estado.cod, dtfab: f.dtfab, qtd_etq: f.qtd_etq, estufa: estado.estufa, oper_cod: f.oper_cod || '' };
    };

    async function carregarEstufas() {
      const res = await ctx.chamar('list_estufas', estado.cod ? { produto: estado.cod } : {});
      const itens = res.ok ? res.itens : [];
      if (!itens.some((e) => e.cod === estado.estufa)) estado.estufa = itens.length === 1 ? itens[0].cod : '';
      const grade = cartoes(itens.map((e) => ({ valor: e.cod, titulo: e.label || e.cod })), (item) => {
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
      escolhido.textContent = `${p.cod} - ${p.desc || ''}`;
      resultados.replaceChildren();
      previa.replaceChildren();
      carregarEstufas();
    }

    let ultimaBusca = 0;
    async function buscar() {
      const termo = busca.querySelector('input').value;
      const minha = ++ultimaBusca;
      const res = await ctx.chamar('buscar_produtos', { termo, limite: LIMITE_BUSCA });
      if (minha !== ultimaBusca) return;  // a newer search is on its way
      if (!res.ok) { ctx.marcarCampo(res, el); return; }
      resultados.replaceChildren(res.itens.length
        ? cartoes(res.itens.map((p) => ({ valor: p.cod, titulo: p.cod, detalhe: p.desc, p })), (item) => escolherProduto(item.p))
        : criar('p', { class: 'indisponivel' }, 'Nenhum produto encontrado.'));
    }
    busca.querySelector('input').addEventListener('input', buscar);

    function mostrarPrevia(res) {
      const r = res.resumo || {};
      const linhas = [
        ['Produto', `${r.cod || ''} - ${r.desc || ''}`], ['Qtd. por caixa', `${r.qtd_2um || ''} UN`],
        ['Unidade', `${r.unid || ''} ${r.unid_nome ? '- ' + r.unid_nome : ''}`], ['Estufa', r.estufa_nome || r.estufa || ''],
        ['Preparador', `${r.operador_cod || ''} ${r.operador_nome || ''}`], ['Fabricacao', r.dtfab_br || ''],
        ['Lote', r.lote_legivel || ''],
      ];
      previa.replaceChildren(
        res.preview_png ? criar('img', { class: 'imagem-previa', src: res.preview_png, alt: 'Previa da etiqueta' })
          : criar('p', { class: 'indisponivel' }, 'Previa da imagem indisponivel.'),
        criar('dl', { class: 'resumo' }, ...linhas.flatMap(([k, v]) => [criar('dt', {}, k), criar('dd', {}, v)])));
    }

    async function previsualizar() {
      ctx.marcarCampo(null, el);
      const res = await ctx.chamar('preparar_etiqueta', pedido());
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
        if (Number.isInteger(n) && n > CONFIRMAR_ACIMA_DE
            && !(await confirmar(pergunta, `Imprimir ${n} etiquetas de uma vez?`, `Imprimir ${n}`))) return;
        let res = await ctx.chamar('imprimir_etiqueta', arg);
        if (!res.ok && res.campo === 'dtfab' && String(res.erro).startsWith(AVISO_DATA_PASSADA)) {
          if (!(await confirmar(pergunta, `A data ${arg.dtfab} e' anterior a hoje. Imprimir com esta data?`, 'Imprimir com esta data'))) return;
          res = await ctx.chamar('imprimir_etiqueta', { ...arg, data_passada_ok: true });
        }
        if (!res.ok) { ctx.marcarCampo(res, el); return; }
        ctx.toast(res.msg);
        situacao.replaceChildren(criar('p', { class: 'ok-texto' }, res.msg),
          criar('p', { class: 'seriais' }, 'Seriais: ' + (res.seriais || []).join(', ')));
      } finally {
        imprimindo = false;
      }
    }

    el.append(
      criar('div', { class: 'grade' }, busca, escolhido),
      resultados, estufas, dados, pergunta,
      criar('div', { class: 'acoes' },
        botao('Pre-visualizar', previsualizar, { nome: 'previsualizar' }),
        botao('Imprimir', imprimir, { primario: true, nome: 'imprimir' })),
      situacao, previa);

    if (!(ctx.contexto && ctx.contexto.impressora)) {
      situacao.appendChild(criar('p', { class: 'erro-texto' }, 'Nenhuma impressora definida: escolha uma em Configuracoes.'));
    }
    await Promise.all([carregarEstufas(), carregarPreparadores(), buscar()]);
  },
};
