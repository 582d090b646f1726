// Production screen: variety, greenhouse, size and preparer as cards, then bunches and stems per bunch, a summary to
// confirm, and straight on to the next record; below, the records still waiting for the ERP.
import { criar, campo, campoData, botao, cartoes, dataHoraBr, erroDobrado, lerDataBr, numeroBr, tabela, confirmar } from '../componentes.js';
import { chamarProtegido } from '../supervisor.js';

// The screen's own styles, loaded once from the page's origin.
function estilos() {
  if (document.querySelector('link[data-estilo="producao"]')) return;
  document.head.appendChild(criar('link', { rel: 'stylesheet', href: 'telas/producao.css', dataset: { estilo: 'producao' } }));
}

const PASSOS = ['Variedade', 'Estufa', 'Tamanho', 'Preparador', 'Quantidade', 'Confirmar'];
// Which step shows the field a failure points at.
const PASSO_DO_CAMPO = { variedade: 0, estufa: 1, tam: 2, oper_cod: 3, macos: 4, hastes_maco: 4, dtfab: 4 };

// Boxes typed the Brazilian way ("2", "1,5"); null when not a plain number.
function lerCaixas(texto) {
  const t = String(texto || '').replace(/\s+/g, '');
  if (!/^\d+(,\d+)?$/.test(t)) return null;
  return Number(t.replace(',', '.'));
}

export default {
  titulo: 'Apontamento de producao',
  async montar(el, ctx) {
    estilos();
    const estado = { passo: 0, escolha: {}, qtd: { macos: '', caixas: '', hastes_maco: '', dtfab: '' }, ultimo: '' };
    const topo = criar('div', { class: 'apont-topo' });
    const area = criar('div', { class: 'apont-passo' });
    const fila = criar('div', { class: 'secao apont-fila' });
    el.append(topo, area, fila);

    function irPara(passo) {
      estado.passo = passo;
      desenhar().catch((e) => { console.warn('apontamento:', e); ctx.toast('Falha ao mostrar a etapa. Tente de novo.', 'erro'); });
    }

    // A failure of the summary or the recording: go to the step of its field and point at it there.
    function mostrarFalha(res) {
      const passo = PASSO_DO_CAMPO[res.campo];
      if (passo === undefined || passo === estado.passo) { ctx.marcarCampo(res, area); return; }
      estado.passo = passo;
      desenhar().then(() => ctx.marcarCampo(res, area));
    }

    function trilha() {
      const e = estado.escolha;
      const valores = [e.variedade?.titulo, e.estufa?.titulo, e.tam?.titulo, e.oper?.titulo];
      return criar('nav', { class: 'trilha', 'aria-label': 'Etapas' }, ...PASSOS.map((nome, i) => {
        const feito = i < estado.passo;
        return criar('button', {
          type: 'button', class: 'botao etapa' + (i === estado.passo ? ' ativo' : ''), disabled: !feito,
          dataset: { passo: String(i) }, onclick: () => irPara(i),
        }, nome + (feito && valores[i] ? ': ' + valores[i] : ''));
      }));
    }

    async function passoVariedade() {
      const r = await ctx.chamar('list_variedades');
      if (!r.ok) return ctx.marcarCampo(r, area);
      if (!r.itens.length) {
        area.append(criar('p', { class: 'indisponivel' }, 'Nenhuma variedade no cadastro. Sincronize em Configuracoes.'));
        return;
      }
      area.append(cartoes(r.itens.map((v) => ({
        valor: v.cod, titulo: v.desc || v.cod,
        detalhe: v.tamanhos === 1 ? '1 tamanho' : v.tamanhos + ' tamanhos',
      })), (item) => {
        estado.escolha = { variedade: item };
        irPara(1);
      }, { nome: 'variedade' }));
    }

    async function passoEstufa() {
      const r = await ctx.chamar('list_estufas', { variedade: estado.escolha.variedade.valor });
      if (!r.ok) return ctx.marcarCampo(r, area);
      area.append(cartoes(r.itens.map((e) => ({ valor: e.cod, titulo: e.label || e.cod })), (item) => {
        estado.escolha.estufa = item;
        irPara(2);
      }, { nome: 'estufa' }));
    }

    async function passoTamanho() {
      const r = await ctx.chamar('list_tamanhos', { variedade: estado.escolha.variedade.valor });
      if (!r.ok) return mostrarFalha(r);
      area.append(cartoes(r.itens.map((t) => ({
        valor: String(t.cod), titulo: t.desc, mpc: t.mpc, hastes: t.hastes_maco,
        detalhe: t.mpc > 0 ? numeroBr(t.mpc) + ' macos/caixa' : '',
      })), (item) => {
        estado.escolha.tam = item;
        if (item.hastes > 0) estado.qtd.hastes_maco = String(item.hastes);
        irPara(3);
      }, { nome: 'tam' }));
    }

    async function passoPreparador() {
      const r = await ctx.chamar('list_preparadores');
      if (!r.ok) return ctx.marcarCampo(r, area);
      area.append(cartoes(r.itens.map((p) => ({ valor: p.cod, titulo: p.desc || p.cod, detalhe: p.cod })), (item) => {
        estado.escolha.oper = item;
        irPara(4);
      }, { nome: 'oper_cod' }));
    }

    function passoQuantidade() {
      const mpc = Number(estado.escolha.tam?.mpc) || 0;
      const fMacos = campo({ rotulo: 'Macos', nome: 'macos', valor: estado.qtd.macos, numerico: true });
      const fCaixas = mpc > 0
        ? campo({ rotulo: 'Caixas', nome: 'caixas', valor: estado.qtd.caixas, numerico: true,
          dica: numeroBr(mpc) + ' macos por caixa' })
        : null;
      const fHastes = campo({ rotulo: 'Hastes por maco', nome: 'hastes_maco', valor: estado.qtd.hastes_maco, numerico: true,
        dica: 'conte as hastes de um maco' });
      const fData = campoData({ rotulo: 'Data de producao', nome: 'dtfab', valor: estado.qtd.dtfab, placeholder: 'hoje (dd/mm/aaaa)' });
      const inMacos = fMacos.querySelector('input');
      const inCaixas = fCaixas?.querySelector('input');
      // Boxes are turned into bunches here: the record itself always receives bunches.
      inCaixas?.addEventListener('input', () => {
        const c = lerCaixas(inCaixas.value);
        if (c !== null) inMacos.value = numeroBr(Math.round(c * mpc * 10000) / 10000, 4, { agrupar: false });
      });
      const seguir = async () => {
        estado.qtd = {
          macos: inMacos.value, caixas: inCaixas ? inCaixas.value : '',
          hastes_maco: fHastes.querySelector('input').value, dtfab: lerDataBr(fData.querySelector('input').value),
        };
        if (inCaixas && inCaixas.value.trim() && lerCaixas(inCaixas.value) === null) {
          ctx.marcarCampo({ ok: false, erro: 'Caixas: use so numeros (ex.: 2 ou 1,5).', campo: 'caixas' }, area);
          return;
        }
        irPara(5);
      };
      const form = criar('form', { class: 'grade', onsubmit: (ev) => { ev.preventDefault(); seguir(); } },
        fCaixas, fMacos, fHastes, fData);
      area.append(form, criar('div', { class: 'acoes acao-principal' }, botao('Conferir', seguir, { primario: true, nome: 'conferir' })));
      (inCaixas || inMacos).focus();
    }

    function argumento() {
      const e = estado.escolha;
      return {
        variedade: e.variedade?.valor ?? '', tam: e.tam?.valor ?? '', estufa: e.estufa?.valor ?? '',
        oper_cod: e.oper?.valor ?? '', macos: estado.qtd.macos, hastes_maco: estado.qtd.hastes_maco,
        dtfab: estado.qtd.dtfab,
      };
    }

    async function passoConfirmar() {
      const r = await ctx.chamar('preparar_apontamento', argumento());
      if (!r.ok) return mostrarFalha(r);
      const s = r.resumo;
      const linha = (rotulo, valor) => criar('div', { class: 'resumo-linha' }, criar('span', {}, rotulo), criar('strong', {}, valor));
      const gravar = async (ev) => {
        const b = ev.currentTarget;
        b.disabled = true;
        const g = await ctx.chamar('registrar_apontamento', argumento());
        b.disabled = false;
        if (!g.ok) return mostrarFalha(g);
        ctx.toast(g.msg, 'info');
        estado.ultimo = g.msg;
        // The post goes on in the background: the line at the top follows the record until the ERP answers.
        estado.ultimoRef = g.envio === 'enviando' ? g.ref : '';
        estado.ultimoEnvio = g.envio || '';
        estado.ultimoSituacao = g.envio === 'enviando' ? null
          : { texto: 'Na fila: sera enviado quando o ERP responder.', classe: 'aviso-texto' };
        estado.escolha = {};
        estado.qtd = { macos: '', caixas: '', hastes_maco: '', dtfab: estado.qtd.dtfab };
        irPara(0);
        if (ctx.recarregarContexto) ctx.recarregarContexto();
      };
      area.append(criar('div', { class: 'resumo', 'data-campo': 'resumo' },
        linha('Produto', s.produto + ' - ' + s.desc),
        linha('Estufa', s.estufa_nome),
        linha('Preparador', s.operador_cod + (s.operador_nome ? ' - ' + s.operador_nome : '')),
        linha('Data', s.dtfab_br),
        linha('Macos', numeroBr(s.macos)),
        linha('Hastes por maco', numeroBr(s.hastes_maco)
          + (Number(s.hastes_maco_digitado) !== Number(s.hastes_maco)
            ? ` (digitado ${numeroBr(s.hastes_maco_digitado)}: o maco conta hastes inteiras)` : '')),
        linha('Total de hastes', numeroBr(s.hastes)),
        linha('Caixas', s.caixas === null ? '-' : numeroBr(s.caixas))),
      criar('div', { class: 'acoes acao-principal' },
        botao('Gravar apontamento', gravar, { primario: true, nome: 'gravar' }),
        botao('Corrigir quantidade', () => irPara(4))));
    }

    // Situation of a queued record: waiting is calm ("na fila", the reason folded away); only a refusal by the ERP
    // or a stuck record is red, since it goes out again only when a supervisor resends it.
    const PRESOS = new Set(['recusado', 'travado']);
    function situacaoDaFila(l) {
      if (l.status === 'recusado') return criar('span', { class: 'erro-texto' }, 'recusado pelo ERP ', erroDobrado(l.erro || '', 'Ver motivo'));
      if (l.status === 'travado') return criar('span', { class: 'erro-texto' }, 'travado ', erroDobrado(l.erro || '', 'Ver motivo'));
      if (l.status === 'enviando') return 'enviando...';
      return l.erro ? criar('span', {}, 'na fila ', erroDobrado(l.erro, 'Motivo')) : 'na fila';
    }

    // The outcome of the record just made, once the background post answered: gone from the queue means sent.
    function acompanharUltimo(itens) {
      if (!estado.ultimoRef) return;
      const l = itens.find((i) => i.ref === estado.ultimoRef);
      let texto = null;
      let classe = 'aviso-texto';
      let envio = '';
      if (!l) { texto = 'Enviado ao ERP.'; classe = 'ok-texto'; envio = 'enviado'; }
      else if (PRESOS.has(l.status)) { texto = 'O ERP recusou: ' + (l.erro || ''); classe = 'erro-texto'; envio = 'recusado'; }
      else if (l.status !== 'enviando' && !(l.status === 'pendente' && !l.erro)) {
        texto = 'Na fila: sera enviado quando o ERP responder.'; envio = 'na_fila';
      }
      if (!texto) return;
      estado.ultimoRef = '';
      estado.ultimoEnvio = envio;
      estado.ultimoSituacao = { texto, classe };
      const alvo = topo.querySelector('.ultimo-envio');
      if (alvo) { alvo.textContent = texto; alvo.className = classe + ' ultimo-envio'; alvo.dataset.envio = envio; }
    }

    async function desenharFila() {
      const r = await ctx.chamar('list_aponts_pendentes');
      fila.replaceChildren(criar('h2', {}, 'Fila de envio'));
      if (!r.ok) return;
      acompanharUltimo(r.itens);
      const presos = r.itens.filter((l) => PRESOS.has(l.status)).length;
      const pergunta = criar('div', { class: 'confirmacao', hidden: true, role: 'alertdialog' });
      const senhaSupervisor = criar('div', { class: 'senha-area' });
      if (!r.itens.length) fila.append(criar('p', { class: 'ok-texto', 'data-fila': '0' }, 'Nenhum apontamento esperando envio.'));
      else {
        const itens = [...r.itens].sort((a, b) => String(b.criado_em || '').localeCompare(String(a.criado_em || '')));
        const t = tabela([
          { titulo: 'Criado em', chave: (l) => dataHoraBr(l.criado_em) },
          { titulo: 'Produto', chave: (l) => l.produto + ' ' + l.desc },
          { titulo: 'Macos', chave: (l) => numeroBr(l.macos), numero: true },
          { titulo: 'Hastes', chave: (l) => numeroBr(l.hastes), numero: true },
          { titulo: 'Situacao', chave: situacaoDaFila },
        ], itens);
        t.classList.add('lista-compacta');
        t.querySelectorAll('tbody tr').forEach((tr, i) => { tr.dataset.status = itens[i].status; tr.dataset.ref = itens[i].ref; });
        fila.append(t);
      }
      const enviar = async (ev, antes) => {
        const b = ev.currentTarget;
        b.disabled = true;
        if (antes) {
          const a = await chamarProtegido(ctx, senhaSupervisor, antes);
          if (!a.ok) { b.disabled = false; ctx.marcarCampo(a, fila); return; }
        }
        const f = await ctx.chamar('flush_apontamentos');
        b.disabled = false;
        if (f.ok) ctx.toast(`${f.enviados} enviado(s), ${f.fila} na fila.`, f.fila ? 'erro' : 'info');
        else ctx.marcarCampo(f, fila);
        await desenharFila();
        if (ctx.recarregarContexto) ctx.recarregarContexto();
      };
      const acoes = criar('div', { class: 'acoes' }, botao('Reenviar fila', (ev) => enviar(ev), { nome: 'reenviar' }),
        botao('Tentar agora', async () => {
          const t = await ctx.chamar('tentar_agora');
          ctx.toast(t.ok ? t.msg : t.erro, t.ok ? 'info' : 'erro');
        }, { nome: 'tentar-agora' }));
      if (presos) {
        acoes.append(
          botao(`Reenviar recusados e travados (${presos})`, (ev) => enviar(ev, 'reprocessar_aponts_travados'), { nome: 'reprocessar' }),
          botao('Descartar travados', async () => {
            if (!(await confirmar(pergunta, `Descartar ${presos} apontamento(s) travado(s)? Eles nao serao enviados ao ERP.`, 'Descartar'))) return;
            const d = await chamarProtegido(ctx, senhaSupervisor, 'descartar_aponts_travados');
            if (d.ok) ctx.toast(`${d.n} apontamento(s) travado(s) descartado(s).`, 'info');
            else ctx.marcarCampo(d, fila);
            await desenharFila();
            if (ctx.recarregarContexto) ctx.recarregarContexto();
          }, { nome: 'descartar' }));
      }
      fila.append(acoes, pergunta, senhaSupervisor);
    }

    // The background resend moved the queue: redraw it when it is on screen.
    const aoMudarFila = () => {
      if (!el.isConnected) { window.removeEventListener('filas-atualizadas', aoMudarFila); return; }
      if (estado.passo === 0) desenharFila();
      else if (estado.ultimoRef) ctx.chamar('list_aponts_pendentes').then((r) => { if (r.ok) acompanharUltimo(r.itens); });
    };
    window.addEventListener('filas-atualizadas', aoMudarFila);

    async function desenhar() {
      const situacao = estado.ultimoSituacao || (estado.ultimoRef ? { texto: 'Guardado; enviando ao ERP...', classe: 'aviso-texto' } : null);
      topo.replaceChildren(trilha(), estado.ultimo ? criar('p', { class: 'ok-texto ultimo' }, estado.ultimo) : '',
        situacao ? criar('p', { class: situacao.classe + ' ultimo-envio', dataset: { envio: estado.ultimoEnvio || 'enviando' } }, situacao.texto) : '');
      area.replaceChildren(criar('h2', {}, PASSOS[estado.passo]));
      area.dataset.passo = String(estado.passo);
      const passos = [passoVariedade, passoEstufa, passoTamanho, passoPreparador, passoQuantidade, passoConfirmar];
      await passos[estado.passo]();
      if (estado.passo === 0) await desenharFila();
    }

    await desenhar();
  },
};
