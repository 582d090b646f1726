// Placeholder until the conexao settings section is written.
export default { titulo: 'conexao', montar(el) { el.append('Em construcao.'); } };
