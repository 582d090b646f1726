// Placeholder until the etiqueta screen is written.
export default { titulo: 'etiqueta', montar(el) { el.textContent = 'Em construcao.'; } };
