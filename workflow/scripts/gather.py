# The gather step, run by Snakemake's script directive (which hands over the
# `snakemake` object): the job outputs joined in the order of the rule's
# input list. A script rather than cat, whose command line would be too long
# for a genome of many thousand records.
import shutil

with open(snakemake.output[0], "wb") as out:  # noqa: F821 (set by Snakemake)
    for path in snakemake.input:  # noqa: F821
        with open(path, "rb") as part:
            shutil.copyfileobj(part, out)
