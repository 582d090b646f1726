// Placeholder until the impressoras settings section is written.
export default { titulo: 'impressoras', montar(el) { el.append('Em construcao.'); } };
