// Placeholder until the relatorios screen is written.
export default { titulo: 'relatorios', montar(el) { el.textContent = 'Em construcao.'; } };
