// Support screen: catalogue and queue counts, the ERP self-test and the last lines of the diagnostics log.
import { botao, criar, dataHoraBr, tabela } from '../componentes.js';

export default {
  titulo: 'Suporte',
  async montar(el, ctx) {
    const area = criar('div', { class: 'diagnostico' }, criar('p', {}, 'Verificando...'));
    el.append(area, criar('div', { class: 'acoes' }, botao('Verificar de novo', () => carregar(area, ctx), { primario: true, nome: 'verificar' })));
    await carregar(area, ctx);
  },
};

async function carregar(area, ctx) {
  const res = await ctx.chamar('diagnostico');
  area.replaceChildren();
  if (!res.ok) { area.appendChild(criar('p', { class: 'erro-texto' }, res.erro || 'Falha.')); return; }
  const a = res.autoteste || {};
  area.appendChild(criar('p', { class: a.ok ? 'ok-texto autoteste' : 'erro-texto autoteste' },
    'Teste do ERP: ' + (a.msg || (a.ok ? 'OK' : 'falhou'))));
  const c = res.counts || {};
  const f = res.fila || {};
  area.appendChild(tabela([{ titulo: 'Item', chave: 'k' }, { titulo: 'Valor', chave: 'v', numero: true }], [
    { k: 'Produtos', v: c.produtos }, { k: 'Unidades', v: c.unidades }, { k: 'Estufas', v: c.estufas },
    { k: 'Armazens', v: c.armazens }, { k: 'Preparadores', v: c.preparadores }, { k: 'Ultima sincronizacao', v: dataHoraBr(c.ultima_sync) },
    { k: 'Fila total', v: f.fila }, { k: 'Estoque na fila', v: f.estoque }, { k: 'Apontamentos na fila', v: f.apont },
    { k: 'Estoque travado', v: f.travado }, { k: 'Estoque com erro', v: f.erro },
  ]));
  area.appendChild(criar('h2', {}, 'Log de diagnostico'));
  area.appendChild(criar('pre', { class: 'log' }, (res.log || []).join('')));
}
