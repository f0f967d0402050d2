# SPDX-License-Identifier: GPL-2.0-or-later
# The PC of the project's QEMU tests, and nothing else: the i440FX board
# (PIIX3 IDE, where ide-talmero sits, its 8259s, ACPI power-off), the
# standard VGA, the parallel port its defaults add, and xHCI with a USB
# keyboard and a USB stick for the boot media.
CONFIG_I440FX=y
CONFIG_VGA_PCI=y
CONFIG_PARALLEL=y
CONFIG_USB_XHCI_PCI=y
CONFIG_USB_STORAGE_CLASSIC=y
