// Reports screen: behind the reports password when one is set; production or stems per preparer for a period, the
// table with its totals and notes, a bar chart of the same figures, and the PDF or the A4 printer.
import {
  agruparMilhares as agrupar, botao, campoData, cartoes, criar, dataBr, dataIso,
} from '../componentes.js';
import { chamarProtegido, pedirSenha } from '../supervisor.js';
import { esperarImpressora } from './espera_impressora.js';

const TIPOS = [
  { valor: 'producao', titulo: 'Produção', detalhe: 'Hastes por estufa e tamanho' },
  { valor: 'preparador', titulo: 'Hastes por Preparador', detalhe: 'Dias, media e desvio' },
];
const MAX_DIAS = 92;
const SVG = 'http://www.w3.org/2000/svg';

function diasAtras(n) {
  const d = new Date();
  d.setDate(d.getDate() - n);
  return d;
}

// Quick periods for the floor: no typing of dates for the usual cases.
function atalhos() {
  const hoje = new Date();
  const inicioMes = new Date(hoje.getFullYear(), hoje.getMonth(), 1);
  const fimMesAnterior = new Date(hoje.getFullYear(), hoje.getMonth(), 0);
  const inicioMesAnterior = new Date(fimMesAnterior.getFullYear(), fimMesAnterior.getMonth(), 1);
  return [
    { valor: 'hoje', titulo: 'Hoje', de: dataBr(hoje), ate: dataBr(hoje) },
    { valor: '7', titulo: '7 dias', de: dataBr(diasAtras(6)), ate: dataBr(hoje) },
    { valor: 'mes', titulo: 'Este mes', de: dataBr(inicioMes), ate: dataBr(hoje) },
    { valor: 'anterior', titulo: 'Mes anterior', de: dataBr(inicioMesAnterior), ate: dataBr(fimMesAnterior) },
  ];
}

// The report's number format, as on paper: 1.234.567 for whole values, one decimal with a comma otherwise (exact
// ties to even), "-" for an absent value, any other text unchanged.
export function formatarBr(v) {
  if (v === null || v === undefined) return '-';
  const n = typeof v === 'number' ? v : (typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN);
  if (!Number.isFinite(n)) return String(v);
  if (Math.abs(n - Math.round(n)) < 1e-9) {
    const r = Math.round(n);
    return (r < 0 ? '-' : '') + agrupar(String(Math.abs(r)));
  }
  const a = Math.abs(n);
  let texto = a.toFixed(1);
  const quartos = a * 4;
  if (Number.isInteger(quartos) && quartos % 2 === 1) {  // exactly x.25 or x.75: the even tenth wins
    const baixo = Math.floor(a * 10);
    texto = ((baixo % 2 === 0 ? baixo : baixo + 1) / 10).toFixed(1);
  }
  const [inteira, decimal] = texto.split('.');
  return (n < 0 ? '-' : '') + agrupar(inteira) + ',' + decimal;
}

// Texts of the total row, the way the pages write them.
function textosTotal(colunas, total) {
  return colunas.map((c, i) => {
    if (i === 0) return total && total.preparador ? String(total.preparador) : 'Grand Total';
    if (!c.num) return '';
    const chave = c.k === 'media_dia' ? 'media_prep' : c.k === 'desvio' ? 'desvio_prep' : c.k;
    return formatarBr(total ? total[chave] : null);
  });
}

function tabelaRelatorio(r) {
  const cab = criar('tr', {}, ...r.colunas.map((c) => criar('th', { class: c.num ? 'num' : '' }, c.rotulo)));
  const linhas = r.linhas.map((l) => criar('tr', {}, ...r.colunas.map((c) => criar('td', { class: c.num ? 'num' : '' },
    c.num ? formatarBr(l[c.k]) : (l[c.k] ?? '')))));
  const totais = textosTotal(r.colunas, r.total);
  const rodape = criar('tr', { class: 'rel-total' }, ...r.colunas.map((c, i) =>
    criar('th', { class: c.num ? 'num' : '', scope: i === 0 ? 'row' : undefined }, totais[i])));
  return criar('table', { class: 'tabela rel-tabela' }, criar('thead', {}, cab), criar('tbody', {}, ...linhas),
    criar('tfoot', {}, rodape));
}

// Horizontal bars of each row's stems (the production total, or the preparer's stems), drawn with plain SVG.
function grafico(r) {
  const chave = r.tipo === 'preparador' ? 'hastes' : 'total';
  const rotulo = (l) => (r.tipo === 'preparador' ? l.preparador : `${l.estufa} ${l.subgrupo}`);
  const itens = r.linhas.slice(0, 40).map((l) => ({ nome: String(rotulo(l) ?? ''), valor: Number(l[chave]) || 0 }));
  if (!itens.length) return null;
  const maior = Math.max(1, ...itens.map((i) => i.valor));
  const alturaBarra = 22, espaco = 6, largura = 900, margem = 260, direita = 110;
  const svg = document.createElementNS(SVG, 'svg');
  const altura = itens.length * (alturaBarra + espaco);
  svg.setAttribute('viewBox', `0 0 ${largura} ${altura}`);
  svg.setAttribute('class', 'rel-grafico');
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', 'Hastes por linha do relatorio');
  svg.setAttribute('width', '100%');
  itens.forEach((it, i) => {
    const y = i * (alturaBarra + espaco);
    const w = Math.round(((largura - margem - direita) * Math.max(0, it.valor)) / maior);
    const nome = document.createElementNS(SVG, 'text');
    nome.setAttribute('x', String(margem - 8));
    nome.setAttribute('y', String(y + alturaBarra - 6));
    nome.setAttribute('text-anchor', 'end');
    nome.setAttribute('font-size', '15');
    nome.setAttribute('fill', '#111');
    nome.textContent = it.nome;
    const barra = document.createElementNS(SVG, 'rect');
    barra.setAttribute('x', String(margem));
    barra.setAttribute('y', String(y));
    barra.setAttribute('width', String(w));
    barra.setAttribute('height', String(alturaBarra));
    barra.setAttribute('fill', '#2f6f3e');
    const valor = document.createElementNS(SVG, 'text');
    valor.setAttribute('x', String(margem + w + 6));
    valor.setAttribute('y', String(y + alturaBarra - 6));
    valor.setAttribute('font-size', '15');
    valor.setAttribute('fill', '#111');
    valor.textContent = formatarBr(it.valor);
    svg.append(nome, barra, valor);
  });
  return svg;
}

function montarRelatorios(el, ctx) {
  const estado = { tipo: 'producao', carregado: null };
  const tipos = criar('div', {});
  // Dates typed and shown as dd/mm/aaaa, whatever language the system has; the operation receives YYYY-MM-DD.
  const de = campoData({ rotulo: 'De', nome: 'de', valor: dataBr(diasAtras(6)), dica: `Ate ${MAX_DIAS} dias, sem passar de hoje.` });
  const ate = campoData({ rotulo: 'Ate', nome: 'ate', valor: dataBr(new Date()) });
  const entradaDe = de.querySelector('input');
  const entradaAte = ate.querySelector('input');
  const opcoesPeriodo = atalhos();
  const periodos = cartoes(opcoesPeriodo, (p) => {
    entradaDe.value = p.de;
    entradaAte.value = p.ate;
    marcarPeriodo();
    carregar();
  }, { nome: 'periodo' });
  // The quick period whose dates are in the fields is shown chosen; typed dates that match none choose none.
  function marcarPeriodo() {
    const [d, a] = [dataIso(entradaDe.value), dataIso(entradaAte.value)];
    const atual = opcoesPeriodo.find((p) => dataIso(p.de) === d && dataIso(p.ate) === a);
    periodos.querySelectorAll('.cartao').forEach((c) => {
      const sim = !!atual && c.dataset.valor === atual.valor;
      c.classList.toggle('escolhido', sim);
      c.setAttribute('aria-pressed', String(sim));
    });
  }
  // A report loaded for other dates goes as soon as the dates change.
  const datasMudaram = () => { marcarPeriodo(); if (estado.carregado) limpar(); };
  for (const entrada of [entradaDe, entradaAte]) {
    entrada.addEventListener('input', datasMudaram);
    entrada.addEventListener('change', marcarPeriodo);
  }
  const carregarBotao = botao('Carregar relatorio', () => carregar(), { primario: true, nome: 'carregar' });
  const situacao = criar('p', { class: 'rel-situacao', 'aria-live': 'polite' });
  const resultado = criar('div', { class: 'rel-resultado' });
  const pdf = botao('Salvar PDF', (ev) => saida(ev.currentTarget, 'pdf'), { nome: 'pdf' });
  const imprimir = botao('Imprimir', (ev) => saida(ev.currentTarget, 'impressora'), { nome: 'imprimir' });
  const saidas = criar('div', { class: 'acoes rel-saidas', hidden: true }, pdf, imprimir);
  const espera = criar('div', { class: 'rel-espera' });

  // Nothing of another report type stays on screen: a loaded report is reloaded for the new type, else cleared.
  function limpar() {
    consultas += 1;  // an answer still on its way belongs to the old choice
    carregarBotao.disabled = false;
    resultado.replaceChildren();
    saidas.hidden = true;
    estado.carregado = null;
    situacao.textContent = '';
  }
  function desenharTipos() {
    const grade = cartoes(TIPOS, (t) => {
      if (t.valor === estado.tipo) return;
      const recarregar = !!estado.carregado || carregarBotao.disabled;
      estado.tipo = t.valor;
      desenharTipos();
      limpar();
      if (recarregar) carregar();
    }, { nome: 'tipo' });
    grade.querySelectorAll('.cartao').forEach((c) => c.classList.toggle('escolhido', c.dataset.valor === estado.tipo));
    tipos.replaceChildren(grade);
  }

  async function carregar() {
    ctx.marcarCampo(null, el);
    carregarBotao.disabled = true;
    situacao.className = 'rel-situacao';
    situacao.textContent = 'Consultando o Protheus...';
    resultado.replaceChildren();
    saidas.hidden = true;
    estado.carregado = null;
    const pedido = { tipo: estado.tipo, de: dataIso(entradaDe.value), ate: dataIso(entradaAte.value) };
    for (const [nome, entrada] of [['de', entradaDe], ['ate', entradaAte]]) {
      if (!pedido[nome]) {
        carregarBotao.disabled = false;
        situacao.textContent = '';
        return ctx.marcarCampo({ ok: false, erro: 'Data invalida (use dd/mm/aaaa).', campo: nome }, el);
      }
      entrada.value = dataBr(pedido[nome]);
    }
    const minha = ++consultas;
    const r = await chamarProtegido(ctx, el, 'relatorio', pedido);
    if (minha !== consultas) return;  // another type or period was asked meanwhile
    carregarBotao.disabled = false;
    if (!r.ok) {
      situacao.textContent = '';
      return ctx.marcarCampo(r, el);
    }
    estado.carregado = r;
    situacao.textContent = `${r.qtd} linha(s). Emitido em ${r.emitido}.`;
    const notas = criar('ul', { class: 'rel-notas' }, ...(r.notas || []).map((n) => criar('li', {}, n)));
    const barras = grafico(r);
    resultado.append(criar('h2', { class: 'rel-titulo' }, r.titulo), tabelaRelatorio(r), notas,
      barras ? criar('figure', { class: 'rel-figura' }, barras) : '');
    saidas.hidden = false;
  }

  // While the printer is contacted the screen says so and offers to cancel; a failure (a cancellation included)
  // stays written on the screen, in the program's own words.
  async function saida(b, formato) {
    pdf.disabled = imprimir.disabled = true;
    situacao.className = 'rel-situacao';
    situacao.textContent = formato === 'pdf' ? 'Gravando o PDF...' : '';
    const contato = formato === 'pdf' ? null : esperarImpressora(ctx, espera);
    const r = await chamarProtegido(ctx, el, 'relatorio_saida', { formato });
    if (contato) contato.parar();
    pdf.disabled = imprimir.disabled = false;
    if (!r.ok) {
      situacao.className = 'rel-situacao erro-texto';
      situacao.textContent = r.erro;
      return ctx.toast(r.erro, 'erro');
    }
    if (formato === 'pdf') {
      situacao.dataset.arquivo = r.caminho;
      situacao.dataset.paginas = String(r.paginas);
      situacao.textContent = `PDF gravado: ${r.caminho} (${r.paginas} pagina(s)).`;
    } else {
      situacao.textContent = `Enviado para ${r.impressora}: ${r.paginas} pagina(s) (${r.formato}).`;
    }
    ctx.toast(situacao.textContent, 'info');
  }

  let consultas = 0;
  desenharTipos();
  marcarPeriodo();
  el.append(tipos, periodos, criar('div', { class: 'grade' }, de, ate), criar('div', { class: 'acoes' }, carregarBotao),
    situacao, espera, saidas, resultado);
}

export default {
  titulo: 'Relatorios',
  async montar(el, ctx) {
    if (ctx.contexto && ctx.contexto.relatorios_senha) await pedirSenha(el, ctx, { rotulo: 'Senha dos relatorios' });
    montarRelatorios(el, ctx);
  },
};
