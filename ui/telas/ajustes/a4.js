// Settings section: the A4 printer for reports (a spooler queue, or a network address reached by IPP).
import { botao, campo, criar, lerFormulario, selecao } from '../../componentes.js';
import { salvar } from '../ajustes.js';
import { esperarImpressora } from '../espera_impressora.js';

export default {
  titulo: 'Impressora A4 (relatorios)',
  async montar(el, ctx, cfg) {
    const lista = await ctx.chamar('list_impressoras');
    const nomes = lista.ok && Array.isArray(lista.nomes) ? lista.nomes : [];
    const opcoes = [{ valor: '', texto: '(nenhuma: usar IPP)' }, ...nomes.map((n) => ({ valor: n, texto: n }))];
    if (cfg.printer_a4 && !opcoes.some((o) => o.valor === cfg.printer_a4)) opcoes.push({ valor: cfg.printer_a4, texto: cfg.printer_a4 });
    const resultado = criar('div', { class: 'resultado-a4', 'aria-live': 'polite' });
    el.append(criar('div', { class: 'grade' },
      selecao({ rotulo: 'Impressora A4', nome: 'printer_a4', opcoes, valor: cfg.printer_a4 }),
      campo({ rotulo: 'Endereco IPP (sem driver)', nome: 'printer_a4_host', valor: cfg.printer_a4_host, placeholder: '192.168.0.50' })),
    criar('div', { class: 'acoes' },
      botao('Salvar impressora A4', () => salvar(ctx, el, lerFormulario(el)), { primario: true, nome: 'salvar-a4' }),
      botao('Testar', async (ev) => {
        const testar = ev.currentTarget;
        const d = lerFormulario(el);
        testar.disabled = true;
        ctx.marcarCampo(null, el);
        // A queue answers at once; a printer by address is contacted on the network, and that may be cancelled.
        const contato = d.printer_a4 ? null : esperarImpressora(ctx, resultado);
        if (!contato) resultado.textContent = 'Testando...';
        const res = await ctx.chamar('testar_a4', { printer_a4: d.printer_a4, printer_a4_host: d.printer_a4_host, host: d.printer_a4_host });
        if (contato) contato.parar();
        testar.disabled = false;
        resultado.replaceChildren();
        ctx.marcarCampo(res.ok || !res.campo ? null : res, el);
        if (!res.ok) { resultado.appendChild(criar('span', { class: 'erro-texto' }, res.erro || 'Falha.')); return; }
        const linhas = [res.msg, res.modelo && ('Modelo: ' + res.modelo),
          Array.isArray(res.formatos) && ('Formatos: ' + res.formatos.join(', ')),
          res.formato && ('Formato usado: ' + res.formato)].filter(Boolean);
        for (const l of linhas) resultado.appendChild(criar('div', { class: 'ok-texto' }, l));
      }, { nome: 'testar-a4' })),
    resultado);
  },
};
