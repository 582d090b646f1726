// Placeholder until the apontamento screen is written.
export default { titulo: 'apontamento', montar(el) { el.textContent = 'Em construcao.'; } };
