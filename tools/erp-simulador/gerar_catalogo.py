#!/usr/bin/env python3
"""Generates catalogo-exemplo.json: a sample rose farm catalogue for the ERP simulator (deterministic)."""
import json
import os
import random

rng = random.Random(2026)

ROSAS = ["FREEDOM", "VENDELA", "EXPLORER", "JUMILIA", "MONDIAL", "PINK FLOYD", "HEARTS", "TOPAZ", "CARROUSEL",
         "SWEETNESS", "PLAYA BLANCA", "TIBET", "ORANGE CRUSH", "HIGH MAGIC", "DEEP PURPLE", "COUNTRY BLUES",
         "MOMENTUM", "NINA", "QUICKSAND", "SHIMMER", "SPRAY WHITE", "SOUVENIR", "ATOMIC", "AVALANCHE", "BRIGHTON",
         "CANDLELIGHT", "CHERRY O", "ESPERANCE", "GOLDSTRIKE", "IGUANA", "JET SET", "LUXOR", "MALIBU", "NENA",
         "PALOMA", "RED NAOMI", "SAHARA", "TACAZZI", "VOODOO", "ADVANCE"]
TAMANHOS = [40, 50, 60, 70, 80]


def produtos_e_variedades():
    produtos, variedades = [], []
    for i, nome in enumerate(ROSAS, start=1):
        codvar = f"V{i:04d}"
        codigos = []
        for tam in TAMANHOS[: rng.choice([4, 5])]:
            caixas = [6, 12] if rng.random() < 0.4 else [rng.choice([6, 8, 10])]
            for mpc in caixas:
                cod = f"RS{i:03d}{tam}C{mpc:02d}"
                produtos.append({"cod": cod, "desc": f"ROSA {nome} {tam}CM C{mpc:02d}", "um": "MC", "segum": "CX",
                                 "qtd_conv": mpc, "dias_val": 15, "rastro": "L",
                                 "qtd_maco": rng.choice([20, 25, 25, 0]), "tam_haste": tam, "grupo": "0017",
                                 "tipo": "PA"})
                codigos.append(cod)
        if i % 7 == 0:  # a few MG (second quality) items, kept out of every list by the program
            cod = f"RS{i:03d}MG"
            produtos.append({"cod": cod, "desc": f"ROSA {nome} MG 50CM C06", "um": "MC", "segum": "CX",
                             "qtd_conv": 6, "dias_val": 15, "rastro": "L", "qtd_maco": 25, "tam_haste": 50,
                             "grupo": "0017", "tipo": "PA"})
            codigos.append(cod)
        estufas = [] if i % 9 == 0 else sorted(rng.sample([f"{n:02d}" for n in range(1, 13)], rng.choice([1, 2, 3])))
        variedades.append({"codigo": codvar, "descricao": f"ROSA {nome}", "grupo": "0017", "coduni": "01",
                           "produtos": codigos, "estufas": estufas})
    # Other crops: not recorded by hand (their group is not a manual one).
    outros = [("GY", "GYPSOFILA", "0020", [8, 10]), ("LI", "LIRIO VARIADO TOLVANE", "0021", [5]),
              ("CR", "CRISANTEMO BOLA", "0022", [8]), ("AS", "ASTROMELIA MIX", "0023", [10])]
    for j, (pref, nome, grupo, caixas) in enumerate(outros, start=1):
        codigos = []
        for mpc in caixas:
            for tam in (60, 70, 80):
                cod = f"{pref}{j:02d}{tam}C{mpc:02d}"
                produtos.append({"cod": cod, "desc": f"{nome} {tam}CM C{mpc:02d}", "um": "MC", "segum": "CX",
                                 "qtd_conv": mpc, "dias_val": 10, "rastro": "L", "qtd_maco": 10, "tam_haste": tam,
                                 "grupo": grupo, "tipo": "PA"})
                codigos.append(cod)
        variedades.append({"codigo": f"V9{j:03d}", "descricao": nome, "grupo": grupo, "coduni": "01",
                           "produtos": codigos, "estufas": []})
    # Packaging and inputs of another product type: left out when the program asks for PA.
    for k in range(1, 21):
        produtos.append({"cod": f"MP{k:04d}", "desc": f"CAIXA PAPELAO {k:02d}", "um": "UN", "segum": "",
                         "qtd_conv": 0, "dias_val": 0, "rastro": "N", "qtd_maco": 0, "tam_haste": 0,
                         "grupo": "0900", "tipo": "MP"})
    # Unit 02 grows a few of the same roses under its own variety links.
    for v in variedades[:5]:
        variedades.append(dict(v, codigo="W" + v["codigo"][1:], coduni="02", estufas=["01", "02"]))
    return produtos, variedades


def main():
    produtos, variedades = produtos_e_variedades()
    unidades = [{"cod": "01", "desc": "FAZENDA SEDE"}, {"cod": "02", "desc": "FAZENDA ALTO DA SERRA"}]
    estufas = [{"cod": "00", "desc": "CLASSIFICACAO", "coduni": "01"}]
    estufas += [{"cod": f"{n:02d}", "desc": f"ESTUFA {n:02d} SEDE", "coduni": "01"} for n in range(1, 13)]
    estufas += [{"cod": f"{n:02d}", "desc": f"ESTUFA {n:02d} SERRA", "coduni": "02"} for n in range(0, 9)]
    armazens = [{"cod": "01", "desc": "ARMAZEM PRINCIPAL"}, {"cod": "02", "desc": "EXPEDICAO"},
                {"cod": "10", "desc": "CAMARA FRIA 1"}, {"cod": "11", "desc": "CAMARA FRIA 2"},
                {"cod": "90", "desc": "DESCARTE"}]
    nomes = ["MARIA APARECIDA", "JOSE CARLOS", "ANA PAULA", "JOAO BATISTA", "FRANCISCA LIMA", "ANTONIO PEREIRA",
             "LUCIANA SOUZA", "PAULO ROBERTO", "SANDRA REGINA", "MARCOS VINICIUS", "ROSANGELA DIAS",
             "EDSON MOREIRA", "CLAUDIA RAMOS", "SEBASTIAO ALVES", "VERA LUCIA", "RAIMUNDO NONATO",
             "TEREZINHA COSTA", "CICERO GOMES", "JULIANA MARTINS", "ADEMIR ROCHA"]
    preparadores = []
    for n, nome in enumerate(nomes, start=1):
        coduni = "" if n % 6 == 0 else ("01" if n <= 14 else "02")
        preparadores.append({"cod": f"{n:06d}", "desc": nome, "coduni": coduni, "status": "2" if n == 13 else "1"})
    catalogo = {"produtos": produtos, "unidades": unidades, "estufas": estufas, "armazens": armazens,
                "preparadores": preparadores, "variedades": variedades, "grupos_manuais": ["0017"]}
    destino = os.path.join(os.path.dirname(os.path.abspath(__file__)), "catalogo-exemplo.json")
    with open(destino, "w", encoding="utf-8") as f:
        json.dump(catalogo, f, ensure_ascii=False, indent=1)
        f.write("\n")
    print(f"{destino}: {len(produtos)} produtos, {len(variedades)} variedades")


if __name__ == "__main__":
    main()
