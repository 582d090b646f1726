// Settings section: station, operator, menu screens, text size, reports password and update channel.
import { botao, caixa, campo, criar, lerFormulario, selecao } from '../../componentes.js';
import { salvar } from '../ajustes.js';

const ABAS = [
  ['aba_etiqueta', 'Etiqueta'], ['aba_apontamento', 'Apontamento'], ['aba_estoque', 'Estoque'],
  ['aba_historico', 'Historico'], ['aba_relatorios', 'Relatorios'],
];

async function opcoesUnidades(ctx, atual) {
  const res = await ctx.chamar('list_unidades');
  const itens = res.ok && Array.isArray(res.itens || res.unidades) ? (res.itens || res.unidades) : [];
  const opcoes = [{ valor: '', texto: '(nenhuma)' }];
  for (const u of itens) opcoes.push({ valor: u.cod, texto: u.cod + ' - ' + (u.desc || '') });
  if (atual && !opcoes.some((o) => o.valor === atual)) opcoes.push({ valor: atual, texto: atual });
  return opcoes;
}

export default {
  titulo: 'Estacao',
  async montar(el, ctx, cfg) {
    const unidades = await opcoesUnidades(ctx, cfg.unidade_fixa);
    const form = criar('div', { class: 'grade' },
      selecao({ rotulo: 'Unidade de producao', nome: 'unidade_fixa', opcoes: unidades, valor: cfg.unidade_fixa }),
      campo({ rotulo: 'Codigo da estacao (2 letras/numeros)', nome: 'estacao_id', valor: cfg.estacao_id, dica: 'Vazio: derivado do nome da maquina.' }),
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
      ...ABAS.map(([nome, rotulo]) => caixa({ rotulo, nome, marcado: cfg[nome] !== false })));
    el.append(form, abas, botao('Salvar estacao', async () => {
      const dados = lerFormulario(el);
      const sel = el.querySelector('select[name=unidade_fixa]');
      dados.unidade_fixa_nome = sel && sel.selectedIndex > 0 ? sel.options[sel.selectedIndex].text.replace(/^[^-]*-\s*/, '') : '';
      await salvar(ctx, el, dados);
    }, { primario: true, nome: 'salvar-geral' }));

    const senha = criar('div', { class: 'secao-senha' },
      criar('h2', {}, 'Senha dos relatorios'),
      criar('p', {}, cfg.relatorios_senha ? 'Ha uma senha definida.' : 'Sem senha: os relatorios abrem livremente.'),
      criar('div', { class: 'grade' },
        campo({ rotulo: 'Senha atual', nome: 'senha_relatorios_atual', tipo: 'password' }),
        criar('div', { dataset: { campo: 'senha_relatorios' } },
          campo({ rotulo: 'Nova senha', nome: 'senha_relatorios_nova', tipo: 'password' })),
        caixa({ rotulo: 'Remover a senha', nome: 'senha_relatorios_remover' })),
      botao('Salvar senha', async () => {
        const d = lerFormulario(senha);
        const res = await salvar(ctx, senha, {
          senha_relatorios_atual: d.senha_relatorios_atual,
          senha_relatorios_nova: d.senha_relatorios_nova,
          senha_relatorios_remover: d.senha_relatorios_remover,
        });
        if (res.ok) senha.querySelectorAll('input[type=password]').forEach((i) => { i.value = ''; });
      }, { nome: 'salvar-senha' }));
    el.appendChild(senha);
  },
};
