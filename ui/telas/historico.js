// Placeholder until the historico screen is written.
export default { titulo: 'historico', montar(el) { el.textContent = 'Em construcao.'; } };
