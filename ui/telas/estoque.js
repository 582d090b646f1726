// Placeholder until the estoque screen is written.
export default { titulo: 'estoque', montar(el) { el.textContent = 'Em construcao.'; } };
