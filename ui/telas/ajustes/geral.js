// Settings section: station, operator, menu screens, text size, update channel, the warehouses offered on the
// stock screen, the products hidden on this machine, and the reports password.
import { botao, buscaProduto, caixa, campo, criar, lerFormulario, selecao } from '../../componentes.js';
import { salvar } from '../ajustes.js';

// The menu switches: the screens the operator may hide, as get_contexto().telas lists them.
function abasDoMenu(ctx) {
  const lista = ctx.contexto && Array.isArray(ctx.contexto.telas) ? ctx.contexto.telas : [];
  return lista.filter((t) => t.chave).map((t) => [t.chave, t.rotulo]);
}
// A search may match hundreds of products; beyond this many the operator narrows it.
const MAX_PRODUTOS_LISTADOS = 60;

async function opcoesUnidades(ctx, atual) {
  const res = await ctx.chamar('list_unidades');
  const itens = res.ok && Array.isArray(res.itens) ? res.itens : [];
  const opcoes = [{ valor: '', texto: '(nenhuma)' }];
  for (const u of itens) opcoes.push({ valor: u.cod, texto: u.cod + ' - ' + (u.desc || ''), nome: u.desc || '' });
  if (atual && !opcoes.some((o) => o.valor === atual)) opcoes.push({ valor: atual, texto: atual, nome: null });
  return opcoes;
}

// Station, operator, screens, text size and update channel: one form, one save.
async function montarEstacao(el, ctx, cfg) {
  const unidades = await opcoesUnidades(ctx, cfg.unidade_fixa);
  const estacao = (ctx.contexto && ctx.contexto.estacao) || {};
  const dicaEstacao = estacao.derivada && estacao.codigo
    ? `Vazio: derivado do nome da maquina (agora ${estacao.codigo}; outra estacao pode ter o mesmo).`
    : 'Vazio: derivado do nome da maquina.';
  const form = criar('div', { class: 'grade' },
    selecao({ rotulo: 'Unidade de producao', nome: 'unidade_fixa', opcoes: unidades, valor: cfg.unidade_fixa }),
    campo({ rotulo: 'Codigo da estacao (2 letras/numeros)', nome: 'estacao_id', valor: cfg.estacao_id, dica: dicaEstacao }),
    campo({ rotulo: 'Codigo do operador', nome: 'operador_cod', valor: cfg.operador_cod, numerico: true }),
    campo({ rotulo: 'Nome do operador', nome: 'operador_nome', valor: cfg.operador_nome }),
    campo({ rotulo: 'Tipo de movimento do estoque', nome: 'mov_tm', valor: cfg.mov_tm }),
    selecao({ rotulo: 'Tamanho do texto', nome: 'texto', valor: cfg.texto, opcoes: [
      { valor: 'pequeno', texto: 'Pequeno' }, { valor: 'normal', texto: 'Normal' },
      { valor: 'grande', texto: 'Grande' }, { valor: 'muito_grande', texto: 'Muito grande' }] }),
    selecao({ rotulo: 'Canal de atualizacao', nome: 'canal', valor: cfg.canal, opcoes: [
      { valor: 'normal', texto: 'Normal' }, { valor: 'piloto', texto: 'Piloto' }] }),
    campo({ rotulo: 'Endereco do portal de atualizacoes', nome: 'url_atualizacoes', valor: cfg.url_atualizacoes, dica: 'Vazio: portal padrao.' }));
  const abas = criar('fieldset', { class: 'grade', dataset: { campo: 'abas' } }, criar('legend', {}, 'Telas no menu'),
    ...abasDoMenu(ctx).map(([nome, rotulo]) => caixa({ rotulo, nome, marcado: cfg[nome] !== false })));
  el.append(form, abas, criar('div', { class: 'acoes' }, botao('Salvar estacao', async () => {
    // Only this form's fields: the password and list fields below have their own saves.
    const dados = { ...lerFormulario(form), ...lerFormulario(abas) };
    const escolhida = unidades.find((o) => o.valor === dados.unidade_fixa);
    dados.unidade_fixa_nome = !dados.unidade_fixa ? '' : (escolhida && escolhida.nome !== null ? escolhida.nome : cfg.unidade_fixa_nome);
    await salvar(ctx, el, dados);
  }, { primario: true, nome: 'salvar-geral' })));
}

// `armazens_visiveis`: the warehouses offered on the stock screen; none ticked means every warehouse.
async function montarArmazens(el, ctx) {
  const bloco = criar('div', { class: 'secao-armazens', dataset: { campo: 'armazens_visiveis' } },
    criar('h2', {}, 'Armazens no lancamento de estoque'));
  el.appendChild(bloco);
  const res = await ctx.chamar('list_armazens_all');
  if (!res.ok) { bloco.appendChild(criar('p', { class: 'erro-texto' }, res.erro || 'Falha ao listar armazens.')); return; }
  if (!res.itens.length) { bloco.appendChild(criar('p', { class: 'indisponivel' }, 'Nenhum armazem no cadastro. Sincronize.')); return; }
  const lista = criar('div', { class: 'grade lista-armazens' }, ...res.itens.map((a) => {
    const c = caixa({ rotulo: `${a.cod} - ${a.desc || ''}`, nome: 'armazem-' + a.cod, marcado: res.restrito && a.visivel });
    c.querySelector('input').dataset.cod = a.cod;
    return c;
  }));
  bloco.append(criar('p', { class: 'dica' }, 'Marque os armazens que esta estacao usa. Nenhum marcado: todos aparecem.'), lista,
    criar('div', { class: 'acoes' }, botao('Salvar armazens', () => {
      const codigos = [...lista.querySelectorAll('input:checked')].map((i) => i.dataset.cod);
      return salvar(ctx, bloco, { armazens_visiveis: codigos });
    }, { nome: 'salvar-armazens' })));
}

// `produtos_ocultos`: products hidden on this machine, ticked from a search instead of the whole catalogue.
async function montarOcultos(el, ctx, cfg) {
  const ocultos = new Set((Array.isArray(cfg.produtos_ocultos) ? cfg.produtos_ocultos : []).map(String));
  const bloco = criar('div', { class: 'secao-ocultos', dataset: { campo: 'produtos_ocultos' } },
    criar('h2', {}, 'Produtos ocultos nesta estacao'));
  const marcados = criar('p', { class: 'ocultos-atuais', 'aria-live': 'polite' });
  const resultados = criar('div', { class: 'grade lista-ocultos' });
  const mostrarMarcados = () => {
    marcados.textContent = ocultos.size ? 'Ocultos: ' + [...ocultos].sort().join(', ') : 'Nenhum produto oculto.';
  };
  // The shared product search, drawing ticks instead of cards: here nothing is chosen, products are ticked.
  const busca = buscaProduto({
    chamar: ctx.chamar, rotulo: 'Buscar produto (codigo ou descricao)', nome: 'termo_ocultos', placeholder: 'Ex.: GYPSOFILA',
    operacao: 'list_produtos_ocultar',
    desenhar: (todos, res) => {
      const itens = todos.slice(0, MAX_PRODUTOS_LISTADOS);
      resultados.replaceChildren(...itens.map((p) => {
        const c = caixa({ rotulo: `${p.cod} - ${p.desc || ''}`, nome: 'oculto-' + p.cod, marcado: ocultos.has(p.cod) });
        c.querySelector('input').addEventListener('change', (ev) => {
          if (ev.target.checked) ocultos.add(p.cod); else ocultos.delete(p.cod);
          mostrarMarcados();
        });
        return c;
      }));
      if (!todos.length) resultados.appendChild(criar('p', { class: 'indisponivel' }, 'Nenhum produto encontrado.'));
      if (todos.length > itens.length) {
        resultados.appendChild(criar('p', { class: 'dica' }, `Mostrando ${itens.length} de ${todos.length}: refine a busca.`));
      } else if (res && res.mais) {
        resultados.appendChild(criar('p', { class: 'dica' }, `Mostrando os primeiros ${itens.length}: refine a busca.`));
      }
    },
    aoFalhar: (res) => resultados.replaceChildren(criar('p', { class: 'erro-texto' }, res.erro || 'Falha na busca.')),
  });
  mostrarMarcados();
  bloco.append(criar('p', { class: 'dica' }, 'Produtos ocultos nao aparecem nas buscas nem nos relatorios desta estacao.'),
    marcados, busca.campo, resultados,
    criar('div', { class: 'acoes' }, botao('Salvar produtos ocultos',
      () => salvar(ctx, bloco, { produtos_ocultos: [...ocultos].sort() }), { nome: 'salvar-ocultos' })));
  el.appendChild(bloco);
  await busca.buscar();
}

// Reports password: never prefilled; the current one is needed to change or remove it.
function montarSenha(el, ctx, cfg) {
  const situacao = (definida) => (definida ? 'Ha uma senha definida.' : 'Sem senha: relatorios e configuracoes abrem livremente.');
  const estado = criar('p', { class: 'senha-situacao' }, situacao(cfg.relatorios_senha));
  const senha = criar('div', { class: 'secao-senha' },
    criar('h2', {}, 'Senha do supervisor (relatorios e configuracoes)'),
    estado,
    criar('div', { class: 'grade' },
      campo({ rotulo: 'Senha atual', nome: 'senha_relatorios_atual', tipo: 'password' }),
      criar('div', { dataset: { campo: 'senha_relatorios' } },
        campo({ rotulo: 'Nova senha', nome: 'senha_relatorios_nova', tipo: 'password' })),
      campo({ rotulo: 'Repita a nova senha', nome: 'senha_relatorios_repetida', tipo: 'password' }),
      caixa({ rotulo: 'Remover a senha', nome: 'senha_relatorios_remover' })),
    criar('div', { class: 'acoes' }, botao('Salvar senha', async () => {
      const d = lerFormulario(senha);
      // A new password is typed twice: a slip of the finger would otherwise lock the supervisor out.
      if (!d.senha_relatorios_remover && d.senha_relatorios_nova !== d.senha_relatorios_repetida) {
        ctx.marcarCampo({ ok: false, erro: 'As duas senhas digitadas nao conferem.', campo: 'senha_relatorios_repetida' }, senha);
        return;
      }
      const res = await salvar(ctx, senha, {
        senha_relatorios_atual: d.senha_relatorios_atual,
        senha_relatorios_nova: d.senha_relatorios_nova,
        senha_relatorios_remover: d.senha_relatorios_remover,
      });
      if (res.ok) {
        if (d.senha_relatorios_remover) estado.textContent = situacao(false);
        else if (String(d.senha_relatorios_nova).trim()) estado.textContent = situacao(true);
        senha.querySelectorAll('input[type=password]').forEach((i) => { i.value = ''; });
        senha.querySelector('input[name=senha_relatorios_remover]').checked = false;
      }
    }, { nome: 'salvar-senha' })));
  el.appendChild(senha);
}

export default {
  titulo: 'Estacao',
  async montar(el, ctx, cfg) {
    await montarEstacao(el, ctx, cfg);
    await montarArmazens(el, ctx);
    await montarOcultos(el, ctx, cfg);
    montarSenha(el, ctx, cfg);
  },
};
