// Settings section: the ERP connection (address, route, branch, product type, login), its test and the catalogue sync.
import { botao, campo, criar, dataHoraBr, lerFormulario, selecao } from '../../componentes.js';
import { salvar } from '../ajustes.js';

const MODOS = [
  { valor: 'oauth2', texto: 'OAuth2 (token)' },
  { valor: 'basic', texto: 'Basica (usuario e senha)' },
  { valor: 'nenhum', texto: 'Sem autenticacao' },
];

const CONTAGENS = [
  ['produtos', 'Produtos'], ['unidades', 'Unidades'], ['estufas', 'Estufas'],
  ['preparadores', 'Preparadores'], ['armazens', 'Armazens'],
];

// The catalogue counts and the time of the last sync, as the store reports them.
function quadroContagens(counts = {}, ultima = 'nunca') {
  return criar('div', { class: 'contagens', dataset: { campo: 'sincronizar' } },
    criar('dl', { class: 'grade' }, ...CONTAGENS.flatMap(([chave, rotulo]) => [
      criar('dt', {}, rotulo),
      criar('dd', { dataset: { contagem: chave } }, String(counts[chave] ?? 0)),
    ])),
    criar('p', { class: 'ultima-sync' }, 'Ultima sincronizacao: ',
      criar('span', { dataset: { contagem: 'ultima_sync' } }, dataHoraBr(ultima))));
}

// One line of a running sync: the step, what it says, and how much of the list has arrived.
function linhaProgresso(p) {
  const partes = [`Etapa ${p.etapa || 1} de ${p.etapas}`];
  if (p.texto) partes.push(p.texto);
  if (p.itens) partes.push(`${p.itens} itens lidos`);
  else if (p.bytes) partes.push(`${Math.max(1, Math.round(p.bytes / 1024))} KB recebidos`);
  return partes.join(' - ');
}

function mensagem(alvo, ok, texto) {
  alvo.replaceChildren(criar('span', { class: ok ? 'ok-texto' : 'erro-texto' }, texto));
}

export default {
  titulo: 'Conexao com o ERP',
  async montar(el, ctx, cfg) {
    // The stored password never comes to the page: the field starts empty and an empty value keeps the stored one.
    const form = criar('div', { class: 'grade' },
      campo({ rotulo: 'Endereco do servidor REST', nome: 'api_base_url', valor: cfg.api_base_url, placeholder: 'https://servidor:10407' }),
      campo({ rotulo: 'Prefixo', nome: 'api_prefix', valor: cfg.api_prefix }),
      campo({ rotulo: 'Rota', nome: 'api_route', valor: cfg.api_route }),
      campo({ rotulo: 'Filial', nome: 'filial', valor: cfg.filial, numerico: true }),
      campo({ rotulo: 'Tipo de produto', nome: 'tipo_pa', valor: cfg.tipo_pa }),
      selecao({ rotulo: 'Autenticacao', nome: 'auth_mode', opcoes: MODOS, valor: cfg.auth_mode || 'oauth2' }),
      campo({ rotulo: 'Usuario', nome: 'rest_user', valor: cfg.rest_user }),
      campo({ rotulo: 'Senha', nome: 'rest_password', tipo: 'password', dica: 'Em branco: mantem a senha guardada.' }));
    const resultado = criar('div', { class: 'resultado-conexao', 'aria-live': 'polite' });
    const contexto = ctx.contexto || {};
    let quadro = quadroContagens(contexto.counts, contexto.ultima_sync);

    const botoes = [];
    // Runs one action with every button of the section disabled, so a slow ERP cannot be hit twice.
    const ocupado = (fn) => async () => {
      botoes.forEach((b) => { b.disabled = true; });
      try { await fn(); } finally { botoes.forEach((b) => { b.disabled = false; }); }
    };
    const salvarForm = async (opcoes) => {
      const dados = lerFormulario(form);
      const res = await salvar(ctx, el, dados, opcoes);
      if (res.ok) form.querySelector('input[name=rest_password]').value = '';
      return res;
    };

    botoes.push(
      botao('Salvar conexao', ocupado(() => salvarForm()), { nome: 'salvar-conexao' }),
      botao('Testar conexao', ocupado(async () => {
        // What is tested is what is typed: the fields are saved first, quietly; the answer is the test's.
        resultado.replaceChildren('Testando conexao...');
        if (!(await salvarForm({ avisar: false })).ok) { resultado.replaceChildren(); return; }
        const res = await ctx.chamar('testar_conexao');
        mensagem(resultado, res.ok, res.ok ? res.msg : res.erro);
      }), { nome: 'testar-conexao' }),
      botao('Sincronizar', ocupado(async () => {
        resultado.replaceChildren('Sincronizando o catalogo...');
        parar.hidden = false;
        parar.disabled = false;
        // The sync answers only at its end: its progress is asked for meanwhile.
        let acompanhando = true;
        const acompanhar = (async () => {
          while (acompanhando) {
            await new Promise((r) => setTimeout(r, 300));
            if (!acompanhando) break;
            const p = await ctx.chamar('progresso_sincronizacao');
            if (acompanhando && p.ok && p.ativa) resultado.replaceChildren(linhaProgresso(p));
          }
        })();
        let res;
        try {
          res = await ctx.chamar('sincronizar');
        } finally {
          acompanhando = false;
          parar.hidden = true;
          await acompanhar;
        }
        if (!res.ok) { mensagem(resultado, false, res.erro); return; }
        const novo = quadroContagens(res.counts, res.counts && res.counts.ultima_sync);
        quadro.replaceWith(novo);
        quadro = novo;
        if (ctx.recarregarContexto) await ctx.recarregarContexto();
        mensagem(resultado, true, 'Sincronizacao concluida.');
      }), { primario: true, nome: 'sincronizar' }));

    // Outside `botoes`: it is the one button that works while the sync runs.
    const parar = botao('Parar', async () => {
      parar.disabled = true;
      await ctx.chamar('parar_sincronizacao');
    }, { nome: 'parar-sincronizacao' });
    parar.hidden = true;

    el.append(form, criar('div', { class: 'acoes' }, ...botoes, parar), resultado, quadro);
  },
};
